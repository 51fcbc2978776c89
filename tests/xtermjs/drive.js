// keycount in xterm.js, the terminal of VS Code, JupyterLab and the browser
// IDEs: a page in headless Chromium runs xterm.js, a WebSocket joins it to
// keycount on a pty, and real key events are typed into the page. Prints
// what came of each key, of a paste and of Esc, as JSON.
//
// Usage: node drive.js KEYCOUNT CHROMIUM (with NODE_PATH the modules' folder)
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const pty = require("node-pty");
const { WebSocketServer } = require("ws");
const { chromium } = require("playwright-core");

const [program, browserPath] = process.argv.slice(2);
const xterm = path.join(require.resolve("@xterm/xterm/package.json"), "..");
const files = {
  "/": [path.join(__dirname, "page.html"), "text/html"],
  "/xterm.js": [path.join(xterm, "lib", "xterm.js"), "text/javascript"],
  "/xterm.css": [path.join(xterm, "css", "xterm.css"), "text/css"],
};

// Each key, and the codes a Windows console gives for it.
const KEYS = [
  ["a", 1], ["ArrowUp", 2], ["F1", 2], ["Insert", 2], ["Delete", 2], ["Home", 2],
  ["PageDown", 2], ["Enter", 1], ["Tab", 1], ["Shift+Tab", 2], ["Backspace", 1],
  ["Control+Backspace", 1], ["Control+c", 1], ["Alt+x", 1], ["Alt+ArrowUp", 2],
];
const PASTE = 10000;

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

async function until(condition, what, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`${what} not within ${ms} ms`);
    await sleep(2);
  }
}

async function main() {
  const server = http.createServer((request, response) => {
    const file = files[request.url];
    if (!file) return response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": file[1] }).end(fs.readFileSync(file[0]));
  });
  const sockets = new WebSocketServer({ server });
  let shown = "";
  let exit = null;
  sockets.on("connection", socket => {
    const terminal = pty.spawn(program, [], {
      name: "xterm-256color", cols: 80, rows: 24, cwd: process.cwd(),
      env: { PATH: process.env.PATH, TERM: "xterm-256color" },
    });
    terminal.onData(data => { shown += data; socket.send(data); });
    terminal.onExit(({ exitCode }) => { exit = { status: exitCode, at: Date.now() }; });
    socket.on("message", data => terminal.write(data.toString()));
  });
  await new Promise(resolve => server.listen(0, "127.0.0.1", resolve));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage"];  // a root made for the run may have no /dev/shm
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: browserPath, args });
  const result = { keys: [], paste: null, esc_ms: null, status: null, expected: 0 };
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => window.connected);
    await sleep(700);  // the query answered, and its wait over
    const count = () => {
      const lines = shown.match(/(\d+)\r\n/g);
      return lines ? parseInt(lines[lines.length - 1], 10) : 0;
    };
    for (const [key, codes] of KEYS) {
      result.expected += codes;
      await page.keyboard.press(key);
      await until(() => count() >= result.expected, `the count after ${key}`).catch(() => {});
      await sleep(80);
      result.keys.push({ key, count: count(), expected: result.expected });
    }
    // Alt+[ and then a, 2 ms apart: two keys.
    result.expected += 2;
    await page.keyboard.press("Alt+BracketLeft");
    await sleep(2);
    await page.keyboard.press("a");
    await sleep(150);
    result.keys.push({ key: "Alt+[ then a", count: count(), expected: result.expected });
    result.expected += PASTE;
    await page.evaluate(text => window.term.paste(text), "p".repeat(PASTE));
    await until(() => count() >= result.expected, "the paste's count", 20000).catch(() => {});
    await sleep(150);
    result.paste = count();
    const pressed = Date.now();
    await page.keyboard.press("Escape");
    await until(() => exit !== null, "the exit", 5000);
    result.esc_ms = exit.at - pressed;
    result.status = exit.status;
    result.shown_replies = /\x1b\[\?|\d+;\d+c/.test(shown.replace(/\x1b\[\?u\x1b\[c/, ""));
  } finally {
    await browser.close();
    server.close();
  }
  console.log(JSON.stringify(result));
  process.exit(0);
}

main().catch(error => { console.error(error); process.exit(1); });
