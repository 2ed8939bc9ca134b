// Lists far longer than a screen: whatever part is scrolled to, the
// thumbnails show each file once, in list order, in the rows one list would
// have at every width, after loads, adds and removals; a batch of new ones
// fades in together; and a thumbnail is asked for only once it comes near
// the visible part of the list.

import assert from "node:assert/strict";
import { linkSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { DEFAULT_RECORD, commandArgs, launchBrowser, makeImageFolder, openPage, settle, startServer } from "./harness.mjs";

let browser;
let server;
let images;

before(async () => {
  browser = await launchBrowser();
  images = await makeImageFolder(browser, ["a.png", "b.png", "c.png"]);
  server = await startServer({ localRoot: images.root });
});

after(async () => {
  await server?.close();
  await browser?.close();
  images?.remove();
});

// `count` files of the image folder, links to its three pictures in turn,
// named after `name`.
function pictures(count, name = "wall") {
  return Array.from({ length: count }, (_, i) => {
    const file = images.path(`${name}-${String(i + 1).padStart(5, "0")}.png`);
    linkSync(images.path(["a.png", "b.png", "c.png"][i % 3]), file);
    return file;
  });
}

// Waits until the part of the list in view shows its thumbnails, loaded.
async function settledView(page) {
  await page.waitForFunction(() => {
    const scroller = document.querySelector(".app-page-container");
    const view = scroller.getBoundingClientRect();
    const inView = (element) => {
      const r = element.getBoundingClientRect();
      return r.height > 0 && r.bottom > view.top && r.top < view.bottom;
    };
    const blocks = [...document.querySelectorAll(".imagelist .thumbnail-block")].filter(inView);
    const shown = [...document.querySelectorAll(".imagelist img")].filter(inView);
    return blocks.every((block) => block.childElementCount > 0) && shown.every((img) => img.complete);
  });
}

// Scrolls the list from its top to its end, half a screen at a time, and
// gives the data-path of every thumbnail seen, in the order first seen, and
// for each row seen how many thumbnails it holds, top to bottom.
async function scrollThrough(page) {
  const seen = [];
  const rows = new Map();
  await page.evaluate(() => (document.querySelector(".app-page-container").scrollTop = 0));
  for (;;) {
    await settledView(page);
    const step = await page.evaluate(() => {
      const scroller = document.querySelector(".app-page-container");
      const view = scroller.getBoundingClientRect();
      const top = document.querySelector(".imagelist").getBoundingClientRect().top;
      const shown = [];
      for (const img of document.querySelectorAll(".imagelist img")) {
        const r = img.getBoundingClientRect();
        if (r.bottom > view.top && r.top < view.bottom) shown.push([img.dataset.path, Math.round(r.top - top)]);
      }
      const end = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
      scroller.scrollTop += scroller.clientHeight / 2;
      return { shown, end };
    });
    // No view shows a file twice.
    const inStep = step.shown.map(([path]) => path);
    assert.equal(new Set(inStep).size, inStep.length, `a file shown twice: ${inStep.join(" ")}`);
    for (const [path, row] of step.shown) {
      // A file is listed once in these tests: a path seen again is the same
      // thumbnail seen from the next step.
      if (seen.includes(path)) continue;
      seen.push(path);
      rows.set(row, (rows.get(row) ?? 0) + 1);
    }
    if (step.end) break;
  }
  return { paths: seen, rows: [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, count]) => count) };
}

// Thumbnails in a row of the list: the width its thumbnails share, 120
// pixels and a margin of 4 at each side.
async function rowLength(page) {
  return page.$eval(".imagelist", (list) => {
    const style = getComputedStyle(list);
    return Math.floor((list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)) / 128);
  });
}

// Every row holds a whole row's thumbnails but the list's last.
function assertWholeRows(rows, length, count) {
  assert.equal(
    rows.reduce((a, b) => a + b, 0),
    count,
  );
  assert.deepEqual(rows.slice(0, -1), Array(rows.length - 1).fill(length));
  assert.equal(rows.at(-1), count - length * (rows.length - 1));
}

async function waitForRemoval(page, count) {
  await page.waitForFunction((n) => window.__fake.commands("remove_file_target").length === n, count);
  await settle(page);
}

// Double-clicks the thumbnail of this path (a path without quotes),
// scrolled into view. Found by its path, not by its place among the images:
// scrolling it into view can bring other blocks' images in before it.
async function doubleClick(page, path) {
  const thumbnail = page.locator(`.imagelist img[data-path="${path}"]`);
  assert.equal(await thumbnail.count(), 1, `one thumbnail for ${path}`);
  await thumbnail.scrollIntoViewIfNeeded();
  await thumbnail.dblclick();
}

describe("long lists", () => {
  test("each file shows once, in list order, in the rows of one list, at every width", async () => {
    const stored = pictures(700, "order");
    const { page, context } = await openPage(browser, server, { record: { ...DEFAULT_RECORD, fileTargets: stored } });
    try {
      for (const width of [920, 1300, 1050, 700]) {
        await page.setViewportSize({ width, height: 680 });
        const { paths, rows } = await scrollThrough(page);
        assert.deepEqual(paths, stored, `${width} px`);
        assertWholeRows(rows, await rowLength(page), stored.length);
      }
    } finally {
      await context.close();
    }
  });

  test("removals and adds keep the order, and each file shows once", async () => {
    const stored = pictures(500, "edit");
    const added = pictures(2, "added");
    const { page, context } = await openPage(browser, server, {
      record: { ...DEFAULT_RECORD, fileTargets: stored },
      folders: { "/dropped": [stored[10], added[0], stored[300], added[1]] },
    });
    try {
      // One near the top, one from far down the list once scrolled to it.
      await doubleClick(page, stored[2]);
      await waitForRemoval(page, 1);
      await page.evaluate(() => {
        const scroller = document.querySelector(".app-page-container");
        scroller.scrollTop = scroller.scrollHeight;
      });
      await settledView(page);
      await doubleClick(page, stored[497]);
      await waitForRemoval(page, 2);
      assert.deepEqual(
        (await commandArgs(page, "remove_file_target")).map((text) => JSON.parse(text).path),
        [stored[2], stored[497]],
      );
      await page.evaluate(() => window.__fake.drop({ type: "drop", paths: ["/dropped"] }));
      await settle(page);

      const expected = [...stored.filter((_, i) => i !== 2 && i !== 497), ...added];
      const { paths, rows } = await scrollThrough(page);
      assert.deepEqual(paths, expected);
      assertWholeRows(rows, await rowLength(page), expected.length);
    } finally {
      await context.close();
    }
  });

  test("an answer with many entries shows each of them once", async () => {
    const stored = pictures(300, "kept");
    const dropped = pictures(1700, "many");
    const { page, context } = await openPage(browser, server, {
      record: { ...DEFAULT_RECORD, fileTargets: stored },
      // The folder holds some files listed already.
      folders: { "/folder": [...stored.slice(100, 200), ...dropped] },
    });
    try {
      await page.evaluate(() => window.__fake.drop({ type: "drop", paths: ["/folder"] }));
      await settle(page);
      assert.deepEqual((await scrollThrough(page)).paths, [...stored, ...dropped]);
    } finally {
      await context.close();
    }
  });

  test("files added while a long list is still being taken in come after it, once each", async () => {
    const stored = Array.from({ length: 60000 }, (_, i) => `/pictures/far/${i}.png`);
    const { page, context } = await openPage(browser, server, {
      load: "pending",
      record: { ...DEFAULT_RECORD, fileTargets: stored },
      folders: { "/late": [stored[5], "/pictures/late/1.png", stored[59999], "/pictures/late/2.png"] },
    });
    try {
      await page.waitForFunction(() => window.__fake.commands("load_config_for_frontend").length === 1);
      const takenIn = await page.evaluate(async () => {
        window.__fake.releaseLoad();
        // The answer reaches the page, and the drop comes before the list is in.
        await new Promise((resolve) => setTimeout(resolve, 0));
        window.__fake.drop({ type: "drop", paths: ["/late"] });
        await new Promise((resolve) => setTimeout(resolve, 0));
        return document.querySelectorAll(".imagelist .thumbnail-block").length;
      });
      await page.waitForFunction(() => {
        const scroller = document.querySelector(".app-page-container");
        scroller.scrollTop = scroller.scrollHeight;
        const last = [...document.querySelectorAll(".imagelist img")].at(-1);
        return last !== undefined && last.dataset.path === "/pictures/late/2.png";
      });
      const blocks = await page.$$eval(".imagelist .thumbnail-block", (list) => list.length);
      assert.ok(takenIn < blocks, `${takenIn} of ${blocks} blocks made at the drop: the list was in already`);
      const tail = await page.$$eval(".imagelist img", (list) => list.slice(-4).map((img) => img.dataset.path));
      assert.deepEqual(tail, [stored[59998], stored[59999], "/pictures/late/1.png", "/pictures/late/2.png"]);
    } finally {
      await context.close();
    }
  });

  test("a file removed while an add's answer is still being taken in does not come back", async () => {
    const stored = Array.from({ length: 300000 }, (_, i) => `/pictures/far/${i}.png`);
    const { page, context } = await openPage(browser, server, {
      load: "pending",
      record: { ...DEFAULT_RECORD, fileTargets: stored },
      folders: { "/one": ["/pictures/one.png"] },
    });
    try {
      await page.waitForFunction(() => window.__fake.commands("load_config_for_frontend").length === 1);
      await page.evaluate(() => window.__fake.releaseLoad());
      await page.waitForFunction((first) => document.querySelector(`.imagelist img`)?.dataset.path === first, stored[0]);
      // The add's answer, the whole list, waits behind the rest of the load;
      // the first file is removed before the page gets to it.
      await page.evaluate(() => window.__fake.drop({ type: "drop", paths: ["/one"] }));
      await doubleClick(page, stored[0]);
      await waitForRemoval(page, 1);
      const pending = await page.evaluate(() => document.querySelectorAll(".imagelist .thumbnail-block").length);
      await page.waitForFunction(() => {
        const scroller = document.querySelector(".app-page-container");
        scroller.scrollTop = scroller.scrollHeight;
        return [...document.querySelectorAll(".imagelist img")].at(-1)?.dataset.path === "/pictures/one.png";
      });
      await settle(page);
      const blocks = await page.$$eval(".imagelist .thumbnail-block", (list) => list.length);
      assert.ok(pending < blocks, `the whole list was in when the removal was answered (${pending} blocks)`);
      const tail = await page.$$eval(".imagelist img", (list) => list.slice(-2).map((img) => img.dataset.path));
      assert.deepEqual(tail, [stored.at(-1), "/pictures/one.png"]);
      assert.equal(await page.$$eval(".imagelist img", (list, p) => list.filter((img) => img.dataset.path === p).length, stored[0]), 0);
    } finally {
      await context.close();
    }
  });

  test("a file removed before an add's answer comes, far down that answer, does not come back", async () => {
    const stored = Array.from({ length: 300000 }, (_, i) => `/pictures/far/${i}.png`);
    const { page, context } = await openPage(browser, server, {
      holdAdds: true,
      record: { ...DEFAULT_RECORD, fileTargets: stored },
      folders: { "/one": ["/pictures/one.png"] },
    });
    const last = stored.at(-1);
    try {
      await page.waitForFunction((path) => {
        const scroller = document.querySelector(".app-page-container");
        scroller.scrollTop = scroller.scrollHeight;
        return document.querySelector(`.imagelist img[data-path="${path}"]`) !== null;
      }, last);
      await settle(page);
      // The add is asked for first, so the program answers it first, with
      // the last file still listed; the removal's fade ends before either
      // answer comes.
      await page.evaluate(() => window.__fake.drop({ type: "drop", paths: ["/one"] }));
      await doubleClick(page, last);
      await page.waitForFunction(() => window.__fake.commands("remove_file_target").length === 1);
      await page.evaluate(() => window.__fake.releaseAdds());
      await page.waitForFunction(() => {
        const scroller = document.querySelector(".app-page-container");
        scroller.scrollTop = scroller.scrollHeight;
        return [...document.querySelectorAll(".imagelist img")].at(-1)?.dataset.path === "/pictures/one.png";
      });
      await settle(page);
      const tail = await page.$$eval(".imagelist img", (list) => list.slice(-2).map((img) => img.dataset.path));
      assert.deepEqual(tail, [stored.at(-2), "/pictures/one.png"]);
      assert.equal(await page.$$eval(".imagelist img", (list, p) => list.filter((img) => img.dataset.path === p).length, last), 0);
    } finally {
      await context.close();
    }
  });

  test("a batch of new thumbnails starts transparent and fades in together", async () => {
    const dropped = Array.from({ length: 200 }, (_, i) => `/pictures/batch/${i}.png`);
    const { page, context } = await openPage(browser, server, { folders: { "/batch": dropped } });
    try {
      const fade = await page.evaluate(async () => {
        window.__fake.drop({ type: "drop", paths: ["/batch"] });
        await new Promise((resolve) => setTimeout(resolve, 0));
        const made = [...document.querySelectorAll(".imagelist img")];
        const atStart = made.filter((img) => img.className === "fade-in" && getComputedStyle(img).opacity === "0").length;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const fading = made.filter(
          (img) => img.className === "" && img.getAnimations().some((a) => a.transitionProperty === "opacity"),
        ).length;
        return { made: made.length, atStart, fading };
      });
      // The first batch takes what fits in its time, less on a loaded
      // machine; any batch of more than one shows the single style read.
      assert.ok(fade.made >= 2, `${fade.made} thumbnails made`);
      assert.deepEqual(fade, { made: fade.made, atStart: fade.made, fading: fade.made });
    } finally {
      await context.close();
    }
  });

  test("a thumbnail far down the list is asked for only once it comes near", async () => {
    const stored = pictures(2000, "lazy");
    const { page, context, localRequests } = await openPage(browser, server, {
      record: { ...DEFAULT_RECORD, fileTargets: stored },
    });
    try {
      await settledView(page);
      const asked = () => new Set(localRequests);
      const atStart = asked();
      assert.ok(atStart.has(stored[0]));
      assert.ok(atStart.size < 300, `${atStart.size} thumbnails asked for at the start`);
      assert.equal(
        stored.slice(500).filter((path) => atStart.has(path)).length,
        0,
      );
      const elements = await page.$$eval(".imagelist img", (list) => list.length);
      assert.ok(elements < 600, `${elements} thumbnails made at the start`);

      await page.evaluate(() => {
        const scroller = document.querySelector(".app-page-container");
        scroller.scrollTop = scroller.scrollHeight;
      });
      await settledView(page);
      assert.ok(asked().has(stored.at(-1)));
      // The thumbnails left behind are let go.
      const firstShown = await page.$$eval(
        ".imagelist img",
        (list, first) => list.some((img) => img.dataset.path === first),
        stored[0],
      );
      assert.equal(firstShown, false);
    } finally {
      await context.close();
    }
  });
});
