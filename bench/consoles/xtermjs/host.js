// The host of an xterm.js terminal as the editors have one: the program runs
// in a pseudo-terminal (node-pty) of 80 by 25, xterm.js draws it in a page of
// Chromium shown as an app window, and a WebSocket carries the pty's output to
// the page and the page's keys to the pty. Flow control, as xterm.js's guide
// describes it: the page acknowledges the bytes xterm.js has processed, and
// the pty is paused while more than HIGH_WATERMARK bytes sent wait for it,
// until fewer than LOW_WATERMARK do, so that what the program wrote is what
// the emulator took.
//
// It listens on the loopback address alone, on a port the system picks, and
// serves nothing without the token in its address, so that no other local
// user's page can type into the program. It ends with the program (status
// 0), or with a status of its own and one line on its error output where the
// page never connects (3), the page closes its connection (4), the page
// reports an error (5) or Chromium ends first (6).

'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const pty = require('node-pty');
const { WebSocketServer } = require('ws');

const USAGE = 'usage: host.js [--renderer dom|webgl] [--browser PATH] [--browser-log FILE] ' +
  '[--no-flow-control] [--report FILE] [--slow-page MS] -- PROGRAM [ARGUMENT...]';
// VS Code's terminal's own (FlowControlConstants): pause past 100,000
// unacknowledged, resume below 5,000, the page acknowledging each 5,000.
const HIGH_WATERMARK = 100000;
const LOW_WATERMARK = 5000;
const ACK_BYTES = 5000;
const COLUMNS = 80;
const ROWS = 25;
const CONNECT_SECONDS = 20;
const LAST_COUNT_SECONDS = 10;
const BROWSER_END_SECONDS = 5;
const DRAIN_QUIET_MS = 200;
// Large enough for 80 by 25 cells of xterm.js's default font, and its scroll bar.
const WINDOW_SIZE = '800,500';
const FILES = {
  'xterm.js': ['@xterm/xterm/lib/xterm.js', 'text/javascript'],
  'xterm.css': ['@xterm/xterm/css/xterm.css', 'text/css'],
  'addon-webgl.js': ['@xterm/addon-webgl/lib/addon-webgl.js', 'text/javascript'],
};
const STATUS = { noPage: 3, pageClosed: 4, pageError: 5, browserEnded: 6, usage: 2 };

function parse(argv) {
  const options = { renderer: 'dom', browser: 'chromium', browserLog: null, flowControl: true,
    report: null, slowPage: 0, program: [] };
  for (let i = 0; i < argv.length; i++) {
    const word = argv[i];
    if (word === '--') {
      options.program = argv.slice(i + 1);
      break;
    } else if (word === '--renderer' && ['dom', 'webgl'].includes(argv[i + 1])) {
      options.renderer = argv[++i];
    } else if (word === '--browser' && argv[i + 1]) {
      options.browser = argv[++i];
    } else if (word === '--browser-log' && argv[i + 1]) {
      options.browserLog = argv[++i];
    } else if (word === '--report' && argv[i + 1]) {
      options.report = argv[++i];
    } else if (word === '--slow-page' && /^\d+$/.test(argv[i + 1] || '')) {
      options.slowPage = Number(argv[++i]);
    } else if (word === '--no-flow-control') {
      options.flowControl = false;
    } else {
      return null;
    }
  }
  return options.program.length ? options : null;
}

function fail(status, words) {
  process.stderr.write(`host.js: ${words}\n`);
  process.exit(status);
}

// The page and xterm.js's files, from the installed packages: nothing comes
// from the network.
function serve(request, response, token, options) {
  const url = new URL(request.url, 'http://localhost');
  const prefix = `/${token}/`;
  if (!url.pathname.startsWith(prefix)) {
    response.writeHead(404).end();
    return;
  }
  const name = url.pathname.slice(prefix.length) || 'page.html';
  let file = null;
  let type = 'text/html';
  if (name === 'page.html' || name === 'page.js') {
    file = path.join(__dirname, name);
    type = name.endsWith('.js') ? 'text/javascript' : type;
  } else if (FILES[name]) {
    file = require.resolve(FILES[name][0]);
    type = FILES[name][1];
  }
  if (!file) {
    response.writeHead(404).end();
    return;
  }
  let body = fs.readFileSync(file);
  if (name === 'page.html') {
    const settings = JSON.stringify({ renderer: options.renderer, ackBytes: ACK_BYTES,
      slowPage: options.slowPage, columns: COLUMNS, rows: ROWS });
    body = body.toString().replace('{"settings": "here"}', settings);
  }
  response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
}

function browserArguments(url, profile) {
  const words = [`--app=${url}`, `--user-data-dir=${profile}`, '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-quic', '--disable-features=Translate,MediaRouter',
    '--password-store=basic', '--window-position=0,0', `--window-size=${WINDOW_SIZE}`,
    // Software GL, with which the WebGL addon has a context on an X server
    // without a GPU; both renderers run with it, so that only they differ.
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'];
  // Chromium will not start as root with its sandbox, which a person's user
  // keeps; without --test-type it would say so in a bar over the page.
  if (process.getuid && process.getuid() === 0) {
    words.push('--no-sandbox', '--test-type');
  }
  return words;
}

function main() {
  const options = parse(process.argv.slice(2));
  if (!options) {
    fail(STATUS.usage, USAGE);
  }
  const token = crypto.randomBytes(16).toString('hex');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-xtermjs-'));
  const counts = { flowControl: options.flowControl, renderer: options.renderer,
    ptyBytes: 0, sentBytes: 0, ackedBytes: 0, pageBytes: null, pauses: 0, mostUnacked: 0 };
  let terminal = null;
  let browser = null;
  let ending = false;

  function end(status, words) {
    if (ending) {
      return;
    }
    ending = true;
    if (options.report) {
      fs.writeFileSync(options.report, JSON.stringify(counts) + '\n');
    }
    if (terminal) {
      terminal.kill('SIGKILL');
    }
    const finish = () => {
      // Chromium's last processes may still write there a moment after its
      // first has ended.
      try {
        fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch (error) {
        process.stderr.write(`host.js: could not remove Chromium's profile ${profile}: ` +
          `${error.message}\n`);
      }
      if (words) {
        fail(status, words);
      }
      process.exit(status);
    };
    // Chromium writes to its profile until it has ended, so the profile goes
    // only then.
    if (browser && browser.exitCode === null && browser.signalCode === null) {
      browser.once('exit', finish);
      browser.kill('SIGTERM');
      setTimeout(() => browser.kill('SIGKILL'), BROWSER_END_SECONDS * 1000).unref();
    } else {
      finish();
    }
  }

  const server = http.createServer((request, response) => serve(request, response, token, options));
  const sockets = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  server.on('upgrade', (request, socket, head) => {
    if (request.url !== `/${token}/pty` || terminal) {
      socket.destroy();
      return;
    }
    sockets.handleUpgrade(request, socket, head, (page) => connected(page));
  });

  function connected(page) {
    clearTimeout(waiting);
    let unacked = 0;
    let paused = false;
    let lastData = Date.now();
    terminal = pty.spawn(options.program[0], options.program.slice(1), {
      name: 'xterm-256color', cols: COLUMNS, rows: ROWS, cwd: process.cwd(), env: process.env,
      encoding: null,
    });
    terminal.onData((chunk) => {
      lastData = Date.now();
      counts.ptyBytes += chunk.length;
      counts.sentBytes += chunk.length;
      unacked += chunk.length;
      counts.mostUnacked = Math.max(counts.mostUnacked, unacked);
      page.send(chunk, { binary: true });
      if (options.flowControl && !paused && unacked > HIGH_WATERMARK) {
        paused = true;
        counts.pauses += 1;
        terminal.pause();
      }
    });
    page.on('message', (data, binary) => {
      if (binary) {
        return;
      }
      const message = JSON.parse(data.toString());
      if (message.keys !== undefined && terminal) {
        terminal.write(message.keys);
      } else if (message.ack !== undefined) {
        unacked -= message.ack;
        counts.ackedBytes += message.ack;
        if (paused && unacked < LOW_WATERMARK) {
          paused = false;
          terminal.resume();
        }
      } else if (message.shown !== undefined) {
        counts.shown = message.shown;
      } else if (message.processed !== undefined) {
        counts.pageBytes = message.processed;
        end(0);
      } else if (message.error !== undefined) {
        end(STATUS.pageError, `the page says: ${message.error}`);
      }
    });
    page.on('close', () => {
      if (!ending) {
        end(STATUS.pageClosed, 'the page closed its connection before the program ended');
      }
    });
    terminal.onExit(() => {
      // What the program wrote last may still wait in the pty, unread while
      // it was paused: it is read to its end, as the page takes it, before
      // the page says how many bytes xterm.js processed.
      const exited = Date.now();
      const drained = setInterval(() => {
        const reading = paused || Date.now() - lastData < DRAIN_QUIET_MS;
        if (reading && Date.now() - exited < LAST_COUNT_SECONDS * 1000) {
          return;
        }
        clearInterval(drained);
        terminal = null;
        page.send(JSON.stringify({ end: true }));
        setTimeout(() => end(0), LAST_COUNT_SECONDS * 1000);
      }, DRAIN_QUIET_MS / 4);
    });
  }

  const waiting = setTimeout(() => end(STATUS.noPage,
    `the page did not connect within ${CONNECT_SECONDS} s`), CONNECT_SECONDS * 1000);
  server.listen(0, '127.0.0.1', () => {
    const url = `http://127.0.0.1:${server.address().port}/${token}/`;
    const log = options.browserLog ? fs.openSync(options.browserLog, 'a') : 'ignore';
    browser = spawn(options.browser, browserArguments(url, profile), { stdio: ['ignore', log, log] });
    browser.on('error', (error) => end(STATUS.browserEnded, `${options.browser}: ${error.message}`));
    browser.on('exit', (status, signal) => {
      if (!ending) {
        end(STATUS.browserEnded, `${options.browser} ended ` +
          (signal ? `by ${signal}` : `with status ${status}`) + ' before the program');
      }
    });
  });
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.on(signal, () => end(128 + os.constants.signals[signal]));
  }
}

main();
