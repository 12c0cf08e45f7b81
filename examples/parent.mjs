#!/usr/bin/env node
// A parent that drives `kestrum serve` in lockstep and checks every reply.
//
// It moves the pointer, double-clicks, drags, scrolls, presses a shortcut and
// types a line with accents and an emoji into a test window, telling on its
// standard output what it did. It exits with status 1 as soon as a reply is
// not "ok", or when kestrum cannot be run or ends early.
//
//     node examples/parent.mjs [KESTRUM] [--window X,Y,WIDTH,HEIGHT]
//
// KESTRUM is the kestrum executable (default: $KESTRUM, else `kestrum` on the
// PATH). The window is given in screen coordinates (default: $KESTRUM_WINDOW,
// else 100,100,400,300); every action stays inside it. Node.js alone: only
// child_process and readline.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";

const CONTROL = 0x40000;
const COMMAND = 0x100000;
const KEY_A = 0; // key codes name positions on a US keyboard

class Failed extends Error {}

// One `kestrum serve` child: one command line out, one reply line in.
class Agent {
  static async start(binary) {
    const child = spawn(binary, ["serve"], { stdio: ["pipe", "pipe", "inherit"] });
    const agent = new Agent(child);
    const [first] = await Promise.race([
      agent.reply().then((line) => [line]),
      once(child, "error").then(([error]) => {
        throw new Failed(`cannot run ${binary}: ${error.message}`);
      }),
    ]);
    if (first !== "ready") throw new Failed(`expected ready, got ${JSON.stringify(first)}`);
    return agent;
  }

  constructor(child) {
    this.child = child;
    this.exited = once(child, "exit");
    this.exited.catch(() => {}); // a failed start is reported by start()
    // An agent that has gone makes a write fail; the missing reply says so.
    child.stdin.on("error", () => {});
    this.lines = createInterface({ input: child.stdout, crlfDelay: Infinity })[
      Symbol.asyncIterator
    ]();
  }

  async reply() {
    const { value, done } = await this.lines.next();
    if (done) throw new Failed("kestrum ended without replying");
    return value;
  }

  // Sends one command, waits for its reply and insists on "ok".
  async send(command) {
    const line = JSON.stringify(command);
    this.child.stdin.write(line + "\n");
    const answer = await this.reply();
    if (answer !== "ok") throw new Failed(`${line} was answered ${JSON.stringify(answer)}`);
  }

  async stop() {
    this.child.kill();
    await this.exited;
  }

  // Ends serve by closing its input; it exits with status 0.
  async close() {
    this.child.stdin.end();
    const [status, signal] = await this.exited;
    if (status !== 0) throw new Failed(`kestrum exited with ${status ?? signal}`);
  }
}

function parseWindow(text) {
  const parts = text.split(",").map((part) => Number(part));
  if (parts.length !== 4 || !parts.every(Number.isInteger)) {
    throw new Failed(`not X,Y,WIDTH,HEIGHT: ${JSON.stringify(text)}`);
  }
  const [x, y, width, height] = parts;
  if (width < 200 || height < 150) throw new Failed("the window must be at least 200 by 150");
  return { x, y, width, height };
}

function parseArguments(argv) {
  let binary = process.env.KESTRUM ?? "kestrum";
  let window = process.env.KESTRUM_WINDOW ?? "100,100,400,300";
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--window" && i + 1 < argv.length) window = argv[++i];
    else binary = argv[i];
  }
  return { binary, window: parseWindow(window) };
}

const show = ([x, y]) => `(${x}, ${y})`;

async function drive(agent, { x, y, width, height }) {
  const centre = [x + Math.floor(width / 2), y + Math.floor(height / 2)];

  await agent.send({ op: "ping" });
  console.log("kestrum is serving");

  await agent.send({ op: "move", x: centre[0], y: centre[1] });
  console.log(`moved the pointer to ${show(centre)}`);

  const at = [x + 40, y + 40];
  await agent.send({ op: "click", x: at[0], y: at[1], count: 2 });
  console.log(`double-clicked at ${show(at)}`);

  const start = [x + 40, y + 60];
  const end = [x + 160, y + 120];
  await agent.send({ op: "drag", x1: start[0], y1: start[1], x2: end[0], y2: end[1] });
  console.log(`dragged from ${show(start)} to ${show(end)}`);

  await agent.send({ op: "scroll", x: centre[0], y: centre[1], dy: -3 });
  console.log(`scrolled 3 lines down at ${show(centre)}`);

  // Select all: Command+A on a Mac, Control+A elsewhere.
  const [modifier, name] = process.platform === "darwin" ? [COMMAND, "Command"] : [CONTROL, "Control"];
  await agent.send({ op: "key", code: KEY_A, flags: modifier });
  console.log(`pressed ${name}+A`);

  const line = "Crème brûlée für Zoë 🍰\n";
  await agent.send({ op: "text", s: line });
  console.log(`typed ${JSON.stringify(line)}`);
}

async function main() {
  let agent;
  try {
    const { binary, window } = parseArguments(process.argv.slice(2));
    agent = await Agent.start(binary);
    try {
      await drive(agent, window);
    } catch (failure) {
      await agent.stop();
      throw failure;
    }
    await agent.close();
  } catch (failure) {
    if (!(failure instanceof Failed)) throw failure;
    console.error(`failed: ${failure.message}`);
    return 1;
  }
  console.log("every reply was ok");
  return 0;
}

process.exitCode = await main();
