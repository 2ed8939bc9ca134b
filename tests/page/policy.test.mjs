// What the page's security policy lets through, the per-load style nonce,
// the key and context-menu guards, the fonts, the date formatter, and the
// page without the shell's script interface.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DEFAULT_RECORD, launchBrowser, openPage, screenshot, settle, startServer } from "./harness.mjs";

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer();
});

after(async () => {
  await server?.close();
  await browser?.close();
});

function policyOf(response) {
  return response.headers()["content-security-policy"];
}

describe("security policy and style nonce", () => {
  test("the document's nonce is the one of its policy header, fresh at every load", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const nonces = [];
      for (let load = 0; load < 2; ++load) {
        const response = load === 0 ? await page.goto(server.url) : await page.reload();
        const policy = policyOf(response);
        const match = /; style-src 'self' 'nonce-(\d+)'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'$/.exec(policy);
        assert.ok(match, policy);
        assert.match(policy, /^default-src 'self'; img-src 'self' kelvane-file:; script-src 'self'( 'sha256-[A-Za-z0-9+/=]+'){8}; /);
        const inDocument = await page.$eval("style", (style) => style.nonce);
        assert.equal(inDocument, match[1]);
        nonces.push(match[1]);
      }
      assert.notEqual(nonces[0], nonces[1]);
    } finally {
      await context.close();
    }
  });

  test("the style attributes are refused, the nonce-bearing element applies, and nothing else is refused", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      // Clicking the tab links runs no javascript: address.
      await page.click('[data-tab-list="settings"]');
      await page.click('[data-tab-list="images"]');
      await settle(page);
      const violations = await page.evaluate(() => window.__fake.violations);
      assert.deepEqual(
        violations.map((violation) => violation.directive),
        ["style-src-attr", "style-src-attr", "style-src-attr"],
      );

      const styles = await page.evaluate(() => {
        const interval = getComputedStyle(document.querySelector('input[name="interval"]'));
        const icons = [...document.querySelectorAll(".app-navbar-name img")].map((img) => getComputedStyle(img).verticalAlign);
        const caption = getComputedStyle(document.querySelector(".app-navbar-theme-switch-icon"), "::after");
        return { width: interval.width, textAlign: interval.textAlign, icons, caption: caption.content, captionWidth: caption.width };
      });
      assert.deepEqual(styles, {
        width: "160px",
        textAlign: "start",
        icons: ["baseline", "baseline"],
        caption: '"Light Mode"',
        captionWidth: "100px",
      });
    } finally {
      await context.close();
    }
  });

  test("an image from a web address is refused", async () => {
    const { page, context } = await openPage(browser, server, {
      record: { ...DEFAULT_RECORD, fileTargets: ["/nowhere/missing.png"] },
    });
    try {
      await page.evaluate(() => {
        const img = document.createElement("img");
        img.src = "https://example.invalid/picture.png";
        document.body.append(img);
      });
      await page.waitForFunction(() => window.__fake.violations.length === 4);
      const last = await page.evaluate(() => window.__fake.violations.at(-1));
      assert.equal(last.directive, "img-src");
      assert.equal(last.blockedURI, "https://example.invalid/picture.png");
    } finally {
      await context.close();
    }
  });
});

describe("guards", () => {
  // A listener on the window sees only what the document let through, and
  // whether its default was cancelled.
  async function watchKeys(page) {
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener("keydown", (event) => window.__keys.push({ key: event.key, reached: true }));
      window.addEventListener(
        "keydown",
        (event) => setTimeout(() => window.__keys.push({ key: event.key, prevented: event.defaultPrevented })),
        true,
      );
    });
  }

  const rows = [
    { press: "F5", key: "F5", blocked: true },
    { press: "F7", key: "F7", blocked: true },
    { press: "Control+r", key: "r", blocked: true },
    { press: "Control+Shift+R", key: "R", blocked: false },
    { press: "r", key: "r", blocked: false },
    { press: "F6", key: "F6", blocked: false },
    { press: "Alt+r", key: "r", blocked: false },
  ];
  for (const row of rows) {
    test(`${row.press} ${row.blocked ? "does nothing" : "passes"}`, async () => {
      const { page, context } = await openPage(browser, server);
      try {
        await page.evaluate(() => (window.__marker = "still the same page"));
        await watchKeys(page);
        await page.keyboard.press(row.press);
        await page.waitForTimeout(50);
        const seen = await page.evaluate(() => window.__keys);
        const forKey = seen.filter((entry) => entry.key === row.key);
        assert.deepEqual(forKey, row.blocked ? [{ key: row.key, prevented: true }] : [{ key: row.key, reached: true }, { key: row.key, prevented: false }]);
        assert.equal(await page.evaluate(() => window.__marker), "still the same page");
      } finally {
        await context.close();
      }
    });
  }

  test("a right click opens no context menu, and text cannot be selected", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      await page.evaluate(() => {
        window.__events = [];
        for (const type of ["contextmenu", "selectstart"]) {
          window.addEventListener(type, () => window.__events.push(`${type} reached the window`));
          window.addEventListener(type, (event) => setTimeout(() => window.__events.push(`${type} ${event.defaultPrevented}`)), true);
        }
      });
      await page.click("h1", { button: "right" });
      const h1 = await page.locator("h1").first().boundingBox();
      await page.mouse.move(h1.x + 2, h1.y + h1.height / 2);
      await page.mouse.down();
      await page.mouse.move(h1.x + h1.width - 2, h1.y + h1.height / 2, { steps: 5 });
      await page.mouse.up();
      await page.waitForTimeout(50);
      const events = await page.evaluate(() => window.__events);
      assert.ok(events.includes("contextmenu true"), events.join(", "));
      assert.ok(events.includes("selectstart true"), events.join(", "));
      assert.ok(!events.some((entry) => entry.endsWith("reached the window")), events.join(", "));
      assert.equal(await page.evaluate(() => String(getSelection())), "");
    } finally {
      await context.close();
    }
  });
});

describe("fonts", () => {
  test("both declared faces load and draw Japanese text of their own", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const sample = "画像を切り替える秒数 Kelvane 0123";
      const result = await page.evaluate(async (text) => {
        const faces = [];
        for (const family of ["Migu1C", "Migu1C-bold"]) {
          const loaded = await document.fonts.load(`16px ${family}`, text);
          faces.push({ family, loaded: loaded.map((face) => face.status) });
        }
        // A panel over the page, styled through the style object as the
        // policy requires, with one line per face and a fallback to compare.
        const panel = document.createElement("div");
        Object.assign(panel.style, {
          position: "fixed",
          left: "300px",
          top: "150px",
          padding: "12px 20px",
          background: "#ffffff",
          color: "#000000",
          border: "1px solid #cccccc",
          borderRadius: "6px",
        });
        document.body.append(panel);
        const widths = {};
        for (const family of ["Migu1C", "Migu1C-bold", "monospace"]) {
          const line = document.createElement("div");
          line.textContent = text;
          line.style.fontFamily = family;
          line.style.fontSize = "28px";
          line.style.lineHeight = "44px";
          line.style.whiteSpace = "nowrap";
          panel.append(line);
          // The width of the text itself, not of its block.
          const range = document.createRange();
          range.selectNodeContents(line);
          widths[family] = range.getBoundingClientRect().width;
        }
        return { faces, widths };
      }, sample);
      assert.deepEqual(result.faces, [
        { family: "Migu1C", loaded: ["loaded"] },
        { family: "Migu1C-bold", loaded: ["loaded"] },
      ]);
      assert.ok(result.widths.Migu1C > 0, JSON.stringify(result.widths));
      assert.notEqual(result.widths.Migu1C, result.widths.monospace);
      assert.notEqual(result.widths["Migu1C-bold"], result.widths.Migu1C);
      await screenshot(page, "fonts.png");
    } finally {
      await context.close();
    }
  });
});

describe("date formatter", () => {
  test("formats dates by pattern", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const rows = [
        ["yyyy/MM/dd(E) HH:mm", "2024/01/05(金) 09:03"],
        ["yy-M-d H:m:s.SSS", "24-1-5 9:3:7.045"],
        ["hh:mm a, h a", "09:03 AM, 9 AM"],
        ["EEE d", "Fri 5"],
        ["'at' HH'h'", "at 09h"],
        ["'it''s' '' yyyy", "it's ' 2024"],
        ["Q/ZZ", "Q/ZZ"],
      ];
      const results = await page.evaluate(
        (patterns) => patterns.map((pattern) => window.dateFormat(new Date(2024, 0, 5, 9, 3, 7, 45), pattern)),
        rows.map((row) => row[0]),
      );
      assert.deepEqual(results, rows.map((row) => row[1]));
      const afternoon = await page.evaluate(() => [
        window.dateFormat(new Date(2023, 11, 31, 0, 5), "h a HH"),
        window.dateFormat(new Date(2023, 11, 31, 12, 5), "h a"),
        window.dateFormat(new Date(2023, 11, 31, 23, 59, 59), "hh:mm:ss a E"),
      ]);
      assert.deepEqual(afternoon, ["12 AM 00", "12 PM", "11:59:59 PM 日"]);
      const invalid = await page.evaluate(() => {
        try {
          window.dateFormat(new Date(Number.NaN), "yyyy");
          return "no error";
        } catch (error) {
          return `${error.name}: ${error.message}`;
        }
      });
      assert.equal(invalid, "TypeError: dateFormat needs a valid Date");
    } finally {
      await context.close();
    }
  });
});

describe("without the shell's script interface", () => {
  test("the page script stops at once; tabs and theme still work", async () => {
    const { page, context, errors } = await openPage(browser, server, { noInterface: true });
    try {
      assert.equal(errors.length, 1);
      assert.match(errors[0], /TypeError/);
      // No guards were registered: the right click is not cancelled.
      const prevented = await page.evaluate(() => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(prevented, false);
      await page.click('[data-tab-list="settings"]');
      assert.equal(await page.locator('[data-tab-pane="settings"]').isVisible(), true);
      await page.click(".app-navbar-theme-switch");
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    } finally {
      await context.close();
    }
  });
});
