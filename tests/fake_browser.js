#!/usr/bin/env node
// A stand-in for Chromium in the tests of the xterm.js consoles' host
// (xtermjs_host_test.py): it takes the page's address from --app=URL, as
// Chromium does, and then does what its first argument says:
//   never    never connects, and waits to be ended
//   leaves   ends at once
//   closes   connects to the page's WebSocket, then closes it
//   knocks   asks for the page and its WebSocket without the token, and for the
//            page at the machine's other addresses, and writes to its standard
//            output what the host answered, then ends
'use strict';

const http = require('http');
const os = require('os');
const path = require('path');
const WebSocket = require(path.join(__dirname, '..', 'bench', 'consoles', 'xtermjs',
  'node_modules', 'ws'));

const what = process.argv[2];
const url = new URL(process.argv.find((word) => word.startsWith('--app=')).slice(6));
const pty = `ws://${url.host}${url.pathname}pty`;

if (what === 'never') {
  setInterval(() => {}, 1000);
} else if (what === 'leaves') {
  process.exit(0);
} else if (what === 'closes') {
  const socket = new WebSocket(pty);
  socket.on('open', () => setTimeout(() => socket.close(), 200));
} else if (what === 'knocks') {
  const found = { host: url.hostname, elsewhere: [] };
  const others = Object.values(os.networkInterfaces()).flat()
    .filter((a) => a.family === 'IPv4' && !a.internal).map((a) => a.address);
  const knock = (left) => {
    if (!left.length) {
      console.log(JSON.stringify(found));
      process.exit(0);
    }
    http.get(`http://${left[0]}:${url.port}${url.pathname}`, (response) => {
      found.elsewhere.push(`${left[0]}: ${response.statusCode}`);
      knock(left.slice(1));
    }).on('error', (error) => {
      found.elsewhere.push(`${left[0]}: ${error.code}`);
      knock(left.slice(1));
    });
  };
  http.get(`http://${url.host}/`, (response) => {
    found.page = response.statusCode;
    const socket = new WebSocket(`ws://${url.host}/pty`);
    socket.on('error', () => {
      found.socket = 'refused';
      knock(others);
    });
    socket.on('open', () => {
      found.socket = 'open';
      knock(others);
    });
  });
}
