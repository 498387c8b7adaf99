// The page of the survey's xterm.js console: a terminal of 80 by 25 drawn by
// the renderer the host names, fed by the host's WebSocket. Each chunk goes
// to xterm.js's write, and once xterm.js has processed it, its bytes are
// acknowledged to the host, ackBytes at a time, which pauses the pty while
// too many wait. The keys typed go back to the host. Where the host says the
// program has ended, the page tells it how many bytes xterm.js processed in all.
'use strict';

const settings = JSON.parse(document.getElementById('settings').textContent);
const socket = new WebSocket(`ws://${location.host}${location.pathname}pty`);
socket.binaryType = 'arraybuffer';

function send(message) {
  if (socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify(message));
  }
}

const terminal = new Terminal({ cols: settings.columns, rows: settings.rows });
terminal.open(document.getElementById('terminal'));
if (settings.renderer === 'webgl') {
  try {
    const webgl = new WebglAddon.WebglAddon();
    webgl.onContextLoss(() => send({ error: 'the WebGL addon lost its context' }));
    terminal.loadAddon(webgl);
  } catch (error) {
    socket.addEventListener('open', () => send({ error: `the WebGL addon did not start: ${error.message}` }));
  }
}
terminal.focus();
terminal.onData((keys) => send({ keys }));
// Whether the window shows every cell: the host keeps what the page says.
socket.addEventListener('open', () => {
  const box = document.querySelector('.xterm-screen').getBoundingClientRect();
  send({ shown: { terminal: [Math.ceil(box.right), Math.ceil(box.bottom)],
    window: [window.innerWidth, window.innerHeight] } });
});

let processed = 0;
let unacknowledged = 0;

function acknowledge(bytes) {
  unacknowledged += bytes;
  if (unacknowledged >= settings.ackBytes) {
    send({ ack: unacknowledged });
    unacknowledged = 0;
  }
}

socket.addEventListener('message', (event) => {
  if (typeof event.data === 'string') {
    if (JSON.parse(event.data).end) {
      terminal.write('', () => send({ processed }));
    }
    return;
  }
  const chunk = new Uint8Array(event.data);
  terminal.write(chunk, () => {
    processed += chunk.length;
    // A slowed page, for the test of the host's flow control.
    if (settings.slowPage) {
      setTimeout(() => acknowledge(chunk.length), settings.slowPage);
    } else {
      acknowledge(chunk.length);
    }
  });
});
