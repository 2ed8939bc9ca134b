// Shared by the page's browser tests: a local server that answers with the
// program's own page server (page_serve_pipe), headless Chromium through
// playwright-core, and a recording fake of the shell's script interface.

import { spawn, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "..", "..");
export const srcDir = join(repoRoot, "src");
export const screenshotDir = join(repoRoot, "out", "screenshots");

export const STYLE_NONCE_PLACEHOLDER = "__KELVANE_STYLE_NONCE__";
export const LOCAL_FILE_PREFIX = "/local-file/";

function pageServePipePath() {
  const fromEnv = process.env.KELVANE_PAGE_SERVE;
  const candidates = fromEnv ? [fromEnv] : [join(repoRoot, "build-test", "tests", "page_serve_pipe")];
  for (const candidate of candidates) {
    if (existsSync(candidate)) return candidate;
  }
  throw new Error(
    `no page_serve_pipe at ${candidates.join(", ")}: build it (scripts/test.sh builds it in build-test/tests/) ` +
      "or point KELVANE_PAGE_SERVE at one",
  );
}

// One child process answering one request at a time, in order.
class PagePipe {
  constructor(executable) {
    this.child = spawn(executable, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.buffer = Buffer.alloc(0);
    this.waiting = [];
    this.child.stdout.on("data", (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.drain();
    });
    this.child.on("exit", (code) => {
      for (const { reject } of this.waiting.splice(0)) reject(new Error(`page_serve_pipe ended with ${code}`));
    });
  }

  drain() {
    while (this.waiting.length > 0) {
      const headEnd = this.buffer.indexOf("\n\n");
      if (headEnd < 0) return;
      const head = this.buffer.subarray(0, headEnd).toString("utf8").split("\n");
      const [status, length, ...type] = head[0].split(" ");
      const bodyStart = headEnd + 2;
      const bodyLength = Number(length);
      if (this.buffer.length < bodyStart + bodyLength) return;
      const body = this.buffer.subarray(bodyStart, bodyStart + bodyLength);
      this.buffer = this.buffer.subarray(bodyStart + bodyLength);
      const headers = head.slice(1).map((line) => {
        const colon = line.indexOf(": ");
        return [line.slice(0, colon), line.slice(colon + 2)];
      });
      this.waiting.shift().resolve({ status: Number(status), contentType: type.join(" "), headers, body });
    }
  }

  request(urlPath, nonce) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.child.stdin.write(`${nonce} ${urlPath}\n`);
    });
  }

  close() {
    this.child.stdin.end();
  }
}

function freshNonce() {
  return randomBytes(8).readBigUInt64BE().toString();
}

function sourceUrlPaths(dir = srcDir) {
  const paths = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) paths.push(...sourceUrlPaths(full));
    else paths.push("/" + relative(srcDir, full).split(sep).join("/"));
  }
  return paths.sort();
}

const IMAGE_TYPES = { ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif" };

// The page files come from the pipe with a fresh nonce for every HTML
// response, as the shell does. Local files for thumbnails are served under
// LOCAL_FILE_PREFIX, only from inside `localRoot`; the fake's localFileUrl
// builds those addresses.
export async function startServer({ localRoot } = {}) {
  const pipe = new PagePipe(pageServePipePath());
  const served = [];

  // The embedded table is a build-time copy of src/: an old build would test
  // an old page.
  for (const urlPath of sourceUrlPaths()) {
    const nonce = "7";
    const response = await pipe.request(urlPath, nonce);
    let expected = readFileSync(join(srcDir, urlPath.slice(1)));
    if (response.contentType.startsWith("text/html")) {
      expected = Buffer.from(expected.toString("utf8").replaceAll(STYLE_NONCE_PLACEHOLDER, nonce));
    }
    if (response.status !== 200 || !response.body.equals(expected)) {
      pipe.close();
      throw new Error(`the embedded ${urlPath} differs from src/: rebuild page_serve_pipe`);
    }
  }

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://localhost");
    if (url.pathname.startsWith(LOCAL_FILE_PREFIX)) {
      const file = resolve(decodeURIComponent(url.pathname.slice(LOCAL_FILE_PREFIX.length)));
      if (!localRoot || !file.startsWith(localRoot + sep) || !existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Type": IMAGE_TYPES[extname(file).toLowerCase()] ?? "application/octet-stream" });
      response.end(readFileSync(file));
      return;
    }
    const nonce = freshNonce();
    const answer = await pipe.request(url.pathname, nonce);
    const headers = { "Content-Type": answer.contentType, "Cache-Control": "no-store" };
    for (const [name, value] of answer.headers) headers[name] = value;
    served.push({ path: url.pathname, nonce, headers });
    response.writeHead(answer.status, headers);
    response.end(answer.body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/index.html`,
    served,
    async close() {
      await new Promise((done) => server.close(done));
      pipe.close();
    },
  };
}

function chromiumPath() {
  if (process.env.KELVANE_CHROMIUM) return process.env.KELVANE_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // Not this one.
    }
  }
  throw new Error("no chromium on PATH (Debian: apt-get install chromium), or set KELVANE_CHROMIUM");
}

export async function launchBrowser() {
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// Runs in the page before any of its scripts: a frozen window.kelvane like
// the shell's, whose answers follow `options`, and window.__fake, where the
// test reads what the page did.
function installFake(options) {
  const calls = [];
  const violations = [];
  const dropHandlers = [];
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  let targets = clone(options.record?.fileTargets ?? []);
  let dialogAnswer = clone(options.dialogAnswer ?? null);
  let releaseLoad = null;
  // With holdAdds an add is answered only once the test releases it, and a
  // removal asked for meanwhile after it, as the program answers its calls
  // in the order they came.
  let releaseAdds = null;
  let addsHeld = null;
  let removeBehaviour = options.removeBehaviour ?? "removes";
  let savesToReject = options.saveRejects ?? 0;

  document.addEventListener(
    "securitypolicyviolation",
    (event) => {
      violations.push({
        directive: event.effectiveDirective,
        blockedURI: event.blockedURI,
        sample: event.sample,
      });
    },
    true,
  );

  async function answer(command, args) {
    switch (command) {
      case "load_config_for_frontend":
        if (options.load === "pending") await new Promise((resolve) => (releaseLoad = resolve));
        if (options.load === "reject") throw "failed to read config.json: Permission denied (os error 13)";
        return clone(options.record);
      case "save_config":
        if (savesToReject > 0) {
          savesToReject -= 1;
          throw "write error: No space left on device (os error 28)";
        }
        return null;
      case "add_file_targets":
        if (options.holdAdds) {
          addsHeld ??= new Promise((resolve) => (releaseAdds = resolve));
          await addsHeld;
        }
        if (options.addRejects) throw "read error: Permission denied (os error 13)";
        for (const path of args.paths) {
          const found = options.folders?.[path] ?? (options.notImages?.includes(path) ? [] : [path]);
          for (const file of found) if (!targets.includes(file)) targets.push(file);
        }
        return clone(targets);
      case "remove_file_target":
        if (addsHeld) await addsHeld;
        if (removeBehaviour === "rejects") throw "write error: No space left on device (os error 28)";
        if (removeBehaviour === "removes") targets = targets.filter((target) => target !== args.path);
        return clone(targets);
      default:
        throw `command ${command} not found`;
    }
  }

  window.__fake = {
    calls,
    violations,
    get targets() {
      return clone(targets);
    },
    setDialogAnswer(value) {
      dialogAnswer = value;
    },
    setRemoveBehaviour(value) {
      removeBehaviour = value;
    },
    releaseLoad() {
      releaseLoad();
    },
    releaseAdds() {
      const release = releaseAdds;
      addsHeld = null;
      release();
    },
    drop(payload) {
      for (const handler of dropHandlers) handler({ payload });
    },
    commands(name) {
      return calls.filter((call) => call.kind === "invoke" && call.command === name);
    },
  };

  if (options.noInterface) return;
  Object.defineProperty(window, "kelvane", {
    enumerable: true,
    value: Object.freeze({
      pathSeparator: options.pathSeparator ?? "/",
      invoke(command, args) {
        // What crosses the bridge is the arguments' JSON text; keep it, so
        // the tests see the key order the program would get.
        const argsText = JSON.stringify(args === undefined ? {} : args);
        calls.push({ kind: "invoke", command, argsText });
        return answer(command, JSON.parse(argsText));
      },
      localFileUrl(path, width) {
        const url = "/local-file/" + encodeURIComponent(path) + (width === undefined ? "" : "?width=" + width);
        calls.push({ kind: "localFileUrl", path, width, url });
        return url;
      },
      openDialog(dialogOptions) {
        calls.push({ kind: "openDialog", optionsText: JSON.stringify(dialogOptions) });
        return Promise.resolve(clone(dialogAnswer));
      },
      onFileDrop(handler) {
        calls.push({ kind: "onFileDrop" });
        dropHandlers.push(handler);
        return () => dropHandlers.splice(dropHandlers.indexOf(handler), 1);
      },
    }),
  });
}

export const DEFAULT_RECORD = Object.freeze({
  interval: 60,
  startDt: null,
  endDt: null,
  weekly: null,
  monthly: null,
  defaultWallpaperPath: null,
  fileTargets: [],
  random: true,
  windowWidth: null,
  windowHeight: null,
  windowMinimized: null,
});

// A page with the fake installed, loaded and settled: the load listener of
// the tab script has run and the first load has been answered (unless it is
// held back).
export async function openPage(browser, server, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 920, height: 680 },
    colorScheme: options.colorScheme ?? "light",
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    // The page's users; the time boxes still follow the browser's own
    // language (Debian's chromium brings only en-US without chromium-l10n).
    locale: "ja-JP",
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  // The local files the browser asked for, by path, in the order asked.
  const localRequests = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith(LOCAL_FILE_PREFIX)) {
      localRequests.push(decodeURIComponent(url.pathname.slice(LOCAL_FILE_PREFIX.length)));
    }
  });
  const fakeOptions = { ...options, record: options.record ?? DEFAULT_RECORD };
  delete fakeOptions.viewport;
  delete fakeOptions.colorScheme;
  delete fakeOptions.deviceScaleFactor;
  await page.addInitScript(installFake, fakeOptions);
  await page.goto(server.url, { waitUntil: "load" });
  if (!options.noInterface && options.load !== "pending") {
    await page.waitForFunction(() => window.__fake.commands("load_config_for_frontend").length === 1);
  }
  await settle(page);
  return { page, context, errors, localRequests };
}

// Lets queued promise callbacks and two animation frames run.
export async function settle(page) {
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))),
  );
}

export async function calls(page, kind) {
  return page.evaluate((k) => window.__fake.calls.filter((call) => call.kind === k), kind);
}

export async function commandArgs(page, command) {
  return page.evaluate((name) => window.__fake.commands(name).map((call) => call.argsText), command);
}

// The argument text of save_config for a payload, keys in the order the
// program reads them.
export function saveText({ interval, random, startDt, endDt, weekly, monthly }) {
  return JSON.stringify({
    config: { interval, random, startDt, endDt, weekly, monthly, defaultWallpaperPath: null, fileTargets: [] },
  });
}

// A folder of real images for the thumbnails, drawn by the browser itself.
export async function makeImageFolder(browser, names) {
  const root = mkdtempSync(join(tmpdir(), "kelvane-page-"));
  const page = await browser.newPage();
  const colours = ["#3a7bd5", "#f2994a", "#27ae60", "#9b51e0", "#eb5757", "#2d9cdb", "#f2c94c"];
  for (const [i, name] of names.entries()) {
    const data = await page.evaluate(
      ([colour, index]) => {
        const canvas = document.createElement("canvas");
        canvas.width = 320;
        canvas.height = 200;
        const g = canvas.getContext("2d");
        const sky = g.createLinearGradient(0, 0, 0, 200);
        sky.addColorStop(0, colour);
        sky.addColorStop(1, "#ffffff");
        g.fillStyle = sky;
        g.fillRect(0, 0, 320, 200);
        g.fillStyle = "rgba(0,0,0,0.35)";
        g.beginPath();
        g.moveTo(0, 200);
        g.lineTo(90 + index * 20, 90);
        g.lineTo(170, 150);
        g.lineTo(230, 110);
        g.lineTo(320, 200);
        g.fill();
        g.fillStyle = "#fff3b0";
        g.beginPath();
        g.arc(250, 55, 22, 0, Math.PI * 2);
        g.fill();
        return canvas.toDataURL("image/png").split(",")[1];
      },
      [colours[i % colours.length], i],
    );
    const file = join(root, name);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from(data, "base64"));
  }
  await page.close();
  return { root, path: (name) => join(root, name), remove: () => rmSync(root, { recursive: true, force: true }) };
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, name) });
}
