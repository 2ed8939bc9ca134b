// The thumbnail list: filled at load, added to from the open-file dialog and
// from drops, emptied thumbnail by thumbnail with a double click; paths in
// both separator forms.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  DEFAULT_RECORD,
  calls,
  commandArgs,
  launchBrowser,
  makeImageFolder,
  openPage,
  settle,
  startServer,
} from "./harness.mjs";

let browser;
let server;
let images;

before(async () => {
  browser = await launchBrowser();
  images = await makeImageFolder(browser, ["one.png", "two.png", "three.png", "sub/four.png"]);
  server = await startServer({ localRoot: images.root });
});

after(async () => {
  await server?.close();
  await browser?.close();
  images?.remove();
});

async function thumbnails(page) {
  return page.$$eval(".imagelist img", (list) =>
    list.map((img) => ({
      path: img.dataset.path,
      src: img.getAttribute("src"),
      width: img.width,
      margin: img.style.margin,
      classes: img.className,
    })),
  );
}

async function thumbnailPaths(page) {
  return (await thumbnails(page)).map((thumbnail) => thumbnail.path);
}

// Double-clicks the thumbnail with this data-path and waits for its fade-out.
async function doubleClickThumbnail(page, dataPath) {
  const index = await page.$$eval(".imagelist img", (list, path) => list.findIndex((img) => img.dataset.path === path), dataPath);
  assert.ok(index >= 0, `no thumbnail for ${dataPath}`);
  await page.locator(".imagelist img").nth(index).dblclick();
}

async function waitForRemoval(page, count) {
  await page.waitForFunction((n) => window.__fake.commands("remove_file_target").length === n, count);
  await settle(page);
}

describe("thumbnails at load", () => {
  test("one thumbnail per stored file, in order, built through the shell's URL encoder", async () => {
    const stored = [images.path("one.png"), images.path("two.png"), images.path("sub/four.png")];
    const { page, context } = await openPage(browser, server, { record: { ...DEFAULT_RECORD, fileTargets: stored } });
    try {
      const shown = await thumbnails(page);
      const urls = await calls(page, "localFileUrl");
      assert.deepEqual(
        urls.map((call) => [call.path, call.width]),
        stored.map((path) => [path, 120]),
      );
      assert.deepEqual(shown, stored.map((path, i) => ({ path, src: urls[i].url, width: 120, margin: "4px", classes: "" })));
      // The files are real images: the web view decoded them.
      const decoded = await page.$$eval(".imagelist img", (list) => list.map((img) => img.complete && img.naturalWidth));
      assert.deepEqual(decoded, [320, 320, 320]);
    } finally {
      await context.close();
    }
  });

  test("thumbnails are asked for at their shown width in device pixels", async () => {
    const cases = [
      { ratio: 1, width: 120 },
      { ratio: 1.25, width: 150 },
      { ratio: 1.5, width: 180 },
      { ratio: 2, width: 240 },
      { ratio: 3, width: 360 },
      { ratio: 9, width: 1024 },
    ];
    for (const { ratio, width } of cases) {
      const stored = [images.path("one.png")];
      const { page, context } = await openPage(browser, server, {
        deviceScaleFactor: ratio,
        record: { ...DEFAULT_RECORD, fileTargets: stored },
        dialogAnswer: [images.path("two.png")],
      });
      try {
        // At load and for a file added later alike.
        await page.click(".app-btn");
        await page.waitForFunction(() => document.querySelectorAll(".imagelist img").length === 2);
        const urls = await calls(page, "localFileUrl");
        assert.deepEqual(
          urls.map((call) => call.width),
          [width, width],
          `ratio ${ratio}`,
        );
        const shown = await page.$$eval(".imagelist img", (list) => list.map((img) => [img.width, img.src]));
        assert.deepEqual(
          shown.map(([shownWidth, src]) => [shownWidth, new URL(src).searchParams.get("width")]),
          [
            [120, String(width)],
            [120, String(width)],
          ],
          `ratio ${ratio}`,
        );
      } finally {
        await context.close();
      }
    }
  });

  test("the placeholder shows while the list holds no image and hides with the first one", async () => {
    const { page, context } = await openPage(browser, server, { dialogAnswer: [images.path("one.png")] });
    try {
      const placeholder = () =>
        page.$eval(".imagelist", (list) => {
          const style = getComputedStyle(list, "::before");
          return { content: style.content, display: style.display, fontStyle: style.fontStyle, color: style.color };
        });
      assert.deepEqual(await placeholder(), {
        content: '"Not selected..."',
        display: "block",
        fontStyle: "italic",
        color: "rgb(107, 107, 107)",
      });
      await page.click(".app-btn");
      await page.waitForFunction(() => document.querySelectorAll(".imagelist img").length === 1);
      assert.equal((await placeholder()).display, "none");
    } finally {
      await context.close();
    }
  });

  test("a new thumbnail starts transparent and fades in", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const fade = await page.evaluate(async () => {
        window.__fake.drop({ type: "drop", paths: ["/pictures/new.png"] });
        // The answer arrives in a microtask; the class is there until the
        // next frame, then a transition of the opacity runs.
        await new Promise((resolve) => setTimeout(resolve, 0));
        const img = document.querySelector(".imagelist img");
        const atStart = { classes: img.className, opacity: getComputedStyle(img).opacity };
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const fading = img.getAnimations().map((animation) => animation.transitionProperty);
        return { atStart, afterFrame: img.className, fading };
      });
      assert.deepEqual(fade, { atStart: { classes: "fade-in", opacity: "0" }, afterFrame: "", fading: ["opacity"] });
    } finally {
      await context.close();
    }
  });
});

describe("adding images", () => {
  const dialogOptions = JSON.stringify({
    multiple: true,
    directory: false,
    recursive: true,
    filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "bmp", "gif", "webp"] }],
  });

  const rows = [
    {
      name: "several files chosen",
      answer: ["/p/a.png", "/p/b.jpg"],
      sent: [["/p/a.png", "/p/b.jpg"]],
      shown: ["/stored/x.png", "/p/a.png", "/p/b.jpg"],
    },
    { name: "a single path text", answer: "/p/a.png", sent: [["/p/a.png"]], shown: ["/stored/x.png", "/p/a.png"] },
    { name: "cancelled", answer: null, sent: [], shown: ["/stored/x.png"] },
    {
      name: "a file listed already adds no thumbnail",
      answer: ["/stored/x.png"],
      sent: [["/stored/x.png"]],
      shown: ["/stored/x.png"],
    },
  ];

  for (const row of rows) {
    test(`browse: ${row.name}`, async () => {
      const { page, context } = await openPage(browser, server, {
        record: { ...DEFAULT_RECORD, fileTargets: ["/stored/x.png"] },
        dialogAnswer: row.answer,
      });
      try {
        await page.click(".app-btn");
        await settle(page);
        assert.deepEqual(
          (await calls(page, "openDialog")).map((call) => call.optionsText),
          [dialogOptions],
        );
        assert.deepEqual(
          (await commandArgs(page, "add_file_targets")).map((text) => JSON.parse(text).paths),
          row.sent,
        );
        assert.deepEqual(await thumbnailPaths(page), row.shown);
      } finally {
        await context.close();
      }
    });
  }

  test("drop: hover and cancel mark the list; a drop adds what the program took in", async () => {
    const { page, context } = await openPage(browser, server, {
      record: { ...DEFAULT_RECORD, fileTargets: [images.path("one.png")] },
      folders: { [images.root]: [images.path("one.png"), images.path("two.png"), images.path("sub/four.png")] },
      notImages: ["/docs/readme.txt"],
    });
    try {
      const marked = () => page.$eval(".imagelist", (list) => list.classList.contains("dragover"));
      await page.evaluate((paths) => window.__fake.drop({ type: "hover", paths }), [images.root]);
      assert.equal(await marked(), true);
      await page.evaluate(() => window.__fake.drop({ type: "cancel" }));
      assert.equal(await marked(), false);

      await page.evaluate((paths) => window.__fake.drop({ type: "hover", paths }), [images.root]);
      await page.evaluate((paths) => window.__fake.drop({ type: "drop", paths }), [images.root, "/docs/readme.txt"]);
      await settle(page);
      assert.equal(await marked(), false);
      assert.deepEqual(
        (await commandArgs(page, "add_file_targets")).map((text) => JSON.parse(text)),
        [{ paths: [images.root, "/docs/readme.txt"] }],
      );
      assert.deepEqual(await thumbnailPaths(page), [
        images.path("one.png"),
        images.path("two.png"),
        images.path("sub/four.png"),
      ]);

      // The same folder again, and a file that is no image: nothing new.
      await page.evaluate((paths) => window.__fake.drop({ type: "drop", paths }), [images.root]);
      await page.evaluate(() => window.__fake.drop({ type: "drop", paths: ["/docs/readme.txt"] }));
      await settle(page);
      assert.equal((await commandArgs(page, "add_file_targets")).length, 3);
      assert.equal((await thumbnailPaths(page)).length, 3);
    } finally {
      await context.close();
    }
  });

  test("drop: no paths, or an empty list, sends nothing", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      await page.evaluate(() => {
        window.__fake.drop({ type: "drop", paths: [] });
        window.__fake.drop({ type: "drop" });
      });
      await settle(page);
      assert.deepEqual(await commandArgs(page, "add_file_targets"), []);
      assert.deepEqual(await calls(page, "onFileDrop"), [{ kind: "onFileDrop" }]);
    } finally {
      await context.close();
    }
  });

  test("the web view's own drag events mark the list too", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const states = await page.evaluate(() => {
        const list = document.querySelector(".imagelist");
        const over = new DragEvent("dragover", { bubbles: true, cancelable: true });
        list.dispatchEvent(over);
        const afterOver = [list.classList.contains("dragover"), over.defaultPrevented];
        const leave = new DragEvent("dragleave", { bubbles: true, cancelable: true });
        list.dispatchEvent(leave);
        return [afterOver, [list.classList.contains("dragover"), leave.defaultPrevented]];
      });
      assert.deepEqual(states, [
        [true, true],
        [false, true],
      ]);
    } finally {
      await context.close();
    }
  });

  test("files dropped while Settings shows are added, and show on View Image", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      await page.click('[data-tab-list="settings"]');
      await page.evaluate((paths) => window.__fake.drop({ type: "drop", paths }), [images.path("three.png")]);
      await settle(page);
      assert.deepEqual(await thumbnailPaths(page), [images.path("three.png")]);
      assert.equal(await page.locator(".imagelist img").isVisible(), false);
      await page.click('[data-tab-list="images"]');
      assert.equal(await page.locator(".imagelist img").isVisible(), true);
    } finally {
      await context.close();
    }
  });

  test("a rejected add adds no thumbnail", async () => {
    const { page, context, errors } = await openPage(browser, server, { addRejects: true, dialogAnswer: ["/p/a.png"] });
    try {
      await page.click(".app-btn");
      await settle(page);
      assert.equal((await commandArgs(page, "add_file_targets")).length, 1);
      assert.deepEqual(await thumbnailPaths(page), []);
      assert.ok(errors.some((text) => text.includes("read error")), errors.join("\n"));
    } finally {
      await context.close();
    }
  });
});

describe("removing a thumbnail", () => {
  test("a double click fades it out, removes it, then sends its path", async () => {
    const stored = [images.path("one.png"), images.path("two.png"), images.path("three.png")];
    const { page, context } = await openPage(browser, server, { record: { ...DEFAULT_RECORD, fileTargets: stored } });
    try {
      await doubleClickThumbnail(page, stored[1]);
      // Still there while it fades; nothing sent yet.
      const during = await page.$$eval(".imagelist img", (list) => list.map((img) => img.className));
      assert.deepEqual(during, ["", "fade-out", ""]);
      assert.deepEqual(await commandArgs(page, "remove_file_target"), []);

      await waitForRemoval(page, 1);
      assert.deepEqual(await commandArgs(page, "remove_file_target"), [JSON.stringify({ path: stored[1] })]);
      assert.deepEqual(await thumbnailPaths(page), [stored[0], stored[2]]);
    } finally {
      await context.close();
    }
  });

  test("a second double click while it fades sends nothing more", async () => {
    const { page, context } = await openPage(browser, server, {
      record: { ...DEFAULT_RECORD, fileTargets: [images.path("one.png")] },
    });
    try {
      await doubleClickThumbnail(page, images.path("one.png"));
      await doubleClickThumbnail(page, images.path("one.png"));
      await waitForRemoval(page, 1);
      await page.waitForTimeout(400);
      assert.equal((await commandArgs(page, "remove_file_target")).length, 1);
    } finally {
      await context.close();
    }
  });

  test("a double click before the fade-in has begun still removes it", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const before = await page.evaluate(async () => {
        window.__fake.drop({ type: "drop", paths: ["/pictures/quick.png"] });
        await new Promise((resolve) => setTimeout(resolve, 0));
        const img = document.querySelector(".imagelist img");
        const classes = img.className;
        img.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
        return classes;
      });
      // Still transparent: no fade-out can run, and the removal must not
      // wait for one for ever.
      assert.equal(before, "fade-in");
      await waitForRemoval(page, 1);
      assert.deepEqual(await commandArgs(page, "remove_file_target"), [JSON.stringify({ path: "/pictures/quick.png" })]);
      assert.deepEqual(await thumbnailPaths(page), []);
    } finally {
      await context.close();
    }
  });

  const failures = [
    { name: "rejected", behaviour: "rejects", error: "write error" },
    { name: "answered with the path still listed", behaviour: "keeps", error: null },
  ];
  for (const failure of failures) {
    test(`a removal ${failure.name} puts the thumbnail back in its place`, async () => {
      const stored = [images.path("one.png"), images.path("two.png"), images.path("three.png")];
      const { page, context, errors } = await openPage(browser, server, {
        record: { ...DEFAULT_RECORD, fileTargets: stored },
        removeBehaviour: failure.behaviour,
      });
      try {
        await doubleClickThumbnail(page, stored[1]);
        await waitForRemoval(page, 1);
        await page.waitForFunction(() => !document.querySelector(".imagelist img.fade-out"));
        assert.deepEqual(await thumbnailPaths(page), stored);
        if (failure.error) assert.ok(errors.some((text) => text.includes(failure.error)), errors.join("\n"));

        // It can be removed again once the program manages it.
        await page.evaluate(() => window.__fake.setRemoveBehaviour("removes"));
        await doubleClickThumbnail(page, stored[1]);
        await waitForRemoval(page, 2);
        assert.deepEqual(await thumbnailPaths(page), [stored[0], stored[2]]);
      } finally {
        await context.close();
      }
    });
  }
});

describe("path forms", () => {
  // What the page gets from the program, what it shows in data-path and
  // passes to the URL encoder, and what it sends back to remove an entry.
  const rows = [
    {
      name: "Windows: stored backslashes show as slashes and go back as backslashes",
      separator: "\\",
      stored: "C:\\Users\\kei\\Pictures\\a.png",
      dataPath: "C:/Users/kei/Pictures/a.png",
      encoded: "C:\\Users\\kei\\Pictures\\a.png",
      removed: "C:\\Users\\kei\\Pictures\\a.png",
    },
    {
      name: "Windows: a stored entry with slashes is sent back with backslashes",
      separator: "\\",
      stored: "D:/walls/b.jpg",
      dataPath: "D:/walls/b.jpg",
      encoded: "D:/walls/b.jpg",
      removed: "D:\\walls\\b.jpg",
      // That matches no stored entry, so the answer still lists it and the
      // thumbnail comes back.
      stays: true,
    },
    {
      name: "Linux: a backslash is part of the name and stays",
      separator: "/",
      stored: "/home/kei/odd\\name.png",
      dataPath: "/home/kei/odd\\name.png",
      encoded: "/home/kei/odd\\name.png",
      removed: "/home/kei/odd\\name.png",
    },
    {
      name: "Linux: quotes, backslash and hash in a name",
      separator: "/",
      stored: '/home/kei/say "hi" \\ #1.png',
      dataPath: '/home/kei/say "hi" \\ #1.png',
      encoded: '/home/kei/say "hi" \\ #1.png',
      removed: '/home/kei/say "hi" \\ #1.png',
    },
    {
      name: "Windows: quotes and hash in a name",
      separator: "\\",
      stored: "C:\\p\\it's #2 ]\".png",
      dataPath: "C:/p/it's #2 ]\".png",
      encoded: "C:\\p\\it's #2 ]\".png",
      removed: "C:\\p\\it's #2 ]\".png",
    },
  ];

  for (const row of rows) {
    test(`stored: ${row.name}`, async () => {
      const { page, context } = await openPage(browser, server, {
        pathSeparator: row.separator,
        record: { ...DEFAULT_RECORD, fileTargets: [row.stored] },
      });
      try {
        assert.deepEqual(await thumbnailPaths(page), [row.dataPath]);
        assert.deepEqual(
          (await calls(page, "localFileUrl")).map((call) => call.path),
          [row.encoded],
        );
        assert.equal((await thumbnails(page))[0].src, "/local-file/" + encodeURIComponent(row.encoded) + "?width=120");

        // Adding the stored entry again finds its thumbnail: no second one.
        await page.evaluate((paths) => window.__fake.drop({ type: "drop", paths }), [row.stored]);
        await settle(page);
        assert.deepEqual(await thumbnailPaths(page), [row.dataPath]);

        await doubleClickThumbnail(page, row.dataPath);
        await waitForRemoval(page, 1);
        assert.deepEqual(await commandArgs(page, "remove_file_target"), [JSON.stringify({ path: row.removed })]);
        if (row.stays) await page.waitForFunction(() => !document.querySelector(".imagelist img.fade-out"));
        assert.deepEqual(await thumbnailPaths(page), row.stays ? [row.dataPath] : []);
      } finally {
        await context.close();
      }
    });
  }

  const added = [
    {
      name: "Windows: an added entry keeps the slash form and is removed by its backslash form",
      separator: "\\",
      answered: "C:\\new\\c.webp",
      dataPath: "C:/new/c.webp",
      encoded: "C:/new/c.webp",
      removed: "C:\\new\\c.webp",
    },
    {
      name: "Linux: an added entry stays as answered",
      separator: "/",
      answered: '/tmp/a\\b "c" #d.gif',
      dataPath: '/tmp/a\\b "c" #d.gif',
      encoded: '/tmp/a\\b "c" #d.gif',
      removed: '/tmp/a\\b "c" #d.gif',
    },
  ];

  for (const row of added) {
    test(`added: ${row.name}`, async () => {
      const { page, context } = await openPage(browser, server, {
        pathSeparator: row.separator,
        dialogAnswer: [row.answered],
      });
      try {
        await page.click(".app-btn");
        await settle(page);
        assert.deepEqual(await thumbnailPaths(page), [row.dataPath]);
        assert.deepEqual(
          (await calls(page, "localFileUrl")).map((call) => call.path),
          [row.encoded],
        );
        await page.click(".app-btn");
        await settle(page);
        assert.deepEqual(await thumbnailPaths(page), [row.dataPath]);

        await doubleClickThumbnail(page, row.dataPath);
        await waitForRemoval(page, 1);
        assert.deepEqual(await commandArgs(page, "remove_file_target"), [JSON.stringify({ path: row.removed })]);
      } finally {
        await context.close();
      }
    });
  }

  test("thumbnails are built as elements: a name holding markup stays text", async () => {
    const name = '/p/"><img src=x onerror="window.__injected=1">.png';
    const { page, context } = await openPage(browser, server, { record: { ...DEFAULT_RECORD, fileTargets: [name] } });
    try {
      await page.waitForTimeout(100);
      assert.equal(await page.locator(".imagelist img").count(), 1);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      assert.deepEqual(await thumbnailPaths(page), [name]);
    } finally {
      await context.close();
    }
  });
});
