// The settings controls: filled from the stored record, saved at every
// change, and never saved before the first load has answered.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DEFAULT_RECORD, commandArgs, launchBrowser, openPage, saveText, settle, startServer } from "./harness.mjs";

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

async function shownControls(page) {
  return page.evaluate(() => {
    const input = (name) => document.querySelector(`input[name="${name}"]`);
    const select = (name) => document.querySelector(`select[name="${name}"]`);
    const selected = (element) => ({
      value: element.value,
      index: element.selectedIndex,
      text: element.selectedIndex >= 0 ? element.options[element.selectedIndex].text : null,
    });
    return {
      interval: input("interval").value,
      random: input("random").checked,
      startTime: input("startTime").value,
      endTime: input("endTime").value,
      week: selected(select("week")),
      day: selected(select("day")),
    };
  });
}

async function showSettings(page) {
  await page.click('[data-tab-list="settings"]');
}

async function toggleRandom(page) {
  await page.click("label.app-switch");
  await settle(page);
}

describe("loading the stored record", () => {
  const rows = [
    {
      name: "every field stored; only the first weekday and day show",
      record: { interval: 120, random: false, startDt: "08:30", endDt: "17:05", weekly: ["mon", "fri"], monthly: [15, 20] },
      shown: {
        interval: "120",
        random: false,
        startTime: "08:30",
        endTime: "17:05",
        week: { value: "mon", index: 2, text: "月" },
        day: { value: "15", index: 15, text: "15" },
      },
      nextSave: { interval: 120, random: true, startDt: "08:30", endDt: "17:05", weekly: ["mon"], monthly: [15] },
    },
    {
      name: "absent keys take the document's defaults",
      record: { fileTargets: [] },
      shown: {
        interval: "60",
        random: true,
        startTime: "",
        endTime: "",
        week: { value: "", index: 0, text: "-" },
        day: { value: "", index: 0, text: "-" },
      },
      nextSave: { interval: 60, random: false, startDt: null, endDt: null, weekly: null, monthly: null },
    },
    {
      name: "null values show the defaults",
      record: { ...DEFAULT_RECORD, interval: null, random: null },
      shown: {
        interval: "60",
        random: true,
        startTime: "",
        endTime: "",
        week: { value: "", index: 0, text: "-" },
        day: { value: "", index: 0, text: "-" },
      },
      nextSave: { interval: 60, random: false, startDt: null, endDt: null, weekly: null, monthly: null },
    },
    {
      name: "stored values the controls cannot show: \"Mon\", day 0, one-digit hour",
      record: { interval: 5, random: true, startDt: "9:30", endDt: "24:00", weekly: ["Mon"], monthly: [0] },
      shown: {
        interval: "5",
        random: true,
        startTime: "",
        endTime: "",
        week: { value: "", index: -1, text: null },
        day: { value: "", index: -1, text: null },
      },
      nextSave: { interval: 5, random: false, startDt: null, endDt: null, weekly: null, monthly: null },
    },
    {
      name: "\"tues\" and day 32 show nothing either",
      record: { interval: 0, random: true, startDt: "23:59", endDt: "7:05", weekly: ["tues"], monthly: [32] },
      shown: {
        interval: "0",
        random: true,
        startTime: "23:59",
        endTime: "",
        week: { value: "", index: -1, text: null },
        day: { value: "", index: -1, text: null },
      },
      nextSave: { interval: 0, random: false, startDt: "23:59", endDt: null, weekly: null, monthly: null },
    },
    {
      name: "empty lists select \"-\"; the last day and weekday show",
      record: { interval: 86400, random: false, startDt: "00:00", endDt: null, weekly: ["sat"], monthly: [31] },
      shown: {
        interval: "86400",
        random: false,
        startTime: "00:00",
        endTime: "",
        week: { value: "sat", index: 7, text: "土" },
        day: { value: "31", index: 31, text: "31" },
      },
      nextSave: { interval: 86400, random: true, startDt: "00:00", endDt: null, weekly: ["sat"], monthly: [31] },
    },
    {
      name: "present but empty lists",
      record: { interval: 60, random: true, weekly: [], monthly: [] },
      shown: {
        interval: "60",
        random: true,
        startTime: "",
        endTime: "",
        week: { value: "", index: 0, text: "-" },
        day: { value: "", index: 0, text: "-" },
      },
      nextSave: { interval: 60, random: false, startDt: null, endDt: null, weekly: null, monthly: null },
    },
  ];

  for (const row of rows) {
    test(row.name, async () => {
      const { page, context } = await openPage(browser, server, { record: { fileTargets: [], ...row.record } });
      try {
        assert.deepEqual(await shownControls(page), row.shown);
        assert.deepEqual(await commandArgs(page, "load_config_for_frontend"), ["{}"]);
        // Filling the controls raised no events, so nothing was saved.
        assert.deepEqual(await commandArgs(page, "save_config"), []);

        await showSettings(page);
        await toggleRandom(page);
        const expected = saveText(row.nextSave);
        assert.deepEqual(await commandArgs(page, "save_config"), [expected, expected]);
      } finally {
        await context.close();
      }
    });
  }

  test("the day select offers each day once, every option showing its value", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const options = await page.$$eval('select[name="day"] option', (list) => list.map((o) => [o.value, o.text]));
      const expected = [["", "-"]];
      for (let day = 1; day <= 31; ++day) expected.push([String(day), String(day)]);
      assert.deepEqual(options, expected);
      const weekdays = await page.$$eval('select[name="week"] option', (list) => list.map((o) => [o.value, o.text]));
      assert.deepEqual(weekdays, [
        ["", "-"],
        ["sun", "日"],
        ["mon", "月"],
        ["tue", "火"],
        ["wed", "水"],
        ["thu", "木"],
        ["fri", "金"],
        ["sat", "土"],
      ]);
    } finally {
      await context.close();
    }
  });
});

describe("saving at every change", () => {
  const record = { ...DEFAULT_RECORD, interval: 90, random: true, startDt: "08:00", weekly: ["sun"], monthly: [3] };
  const shown = { interval: 90, random: true, startDt: "08:00", endDt: null, weekly: ["sun"], monthly: [3] };

  const rows = [
    { name: "the random switch", act: (page) => page.click("label.app-switch"), saved: { random: false } },
    {
      name: "the weekday select",
      act: (page) => page.selectOption('select[name="week"]', "wed"),
      saved: { weekly: ["wed"] },
    },
    {
      name: "the weekday select back to \"-\"",
      act: (page) => page.selectOption('select[name="week"]', ""),
      saved: { weekly: null },
    },
    { name: "the day select", act: (page) => page.selectOption('select[name="day"]', "31"), saved: { monthly: [31] } },
    {
      name: "the day select back to \"-\"",
      act: (page) => page.selectOption('select[name="day"]', ""),
      saved: { monthly: null },
    },
    {
      name: "the start time",
      act: (page) => page.fill('input[name="startTime"]', "07:45"),
      saved: { startDt: "07:45" },
    },
    {
      name: "the end time",
      act: (page) => page.fill('input[name="endTime"]', "23:59"),
      saved: { endDt: "23:59" },
    },
    {
      name: "the start time emptied",
      act: (page) => page.fill('input[name="startTime"]', ""),
      saved: { startDt: null },
    },
  ];

  for (const row of rows) {
    test(`${row.name} sends two identical saves`, async () => {
      const { page, context } = await openPage(browser, server, { record });
      try {
        await showSettings(page);
        await row.act(page);
        await settle(page);
        const expected = saveText({ ...shown, ...row.saved });
        assert.deepEqual(await commandArgs(page, "save_config"), [expected, expected]);
      } finally {
        await context.close();
      }
    });
  }

  // The page cancels selectstart, which also keeps text in the boxes from
  // being selected: the box is emptied key by key.
  async function emptyIntervalBox(page) {
    await page.locator('input[name="interval"]').click();
    await page.keyboard.press("End");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
  }

  test("typing in the interval box saves at every keystroke and once more on commit", async () => {
    const { page, context } = await openPage(browser, server, { record });
    try {
      await showSettings(page);
      await emptyIntervalBox(page);
      await page.keyboard.type("120");
      await page.keyboard.press("Tab");
      await settle(page);
      const saved = (await commandArgs(page, "save_config")).map((text) => JSON.parse(text).config.interval);
      assert.deepEqual(saved, [9, 0, 1, 12, 120, 120]);
      // Every save carries the whole payload, the other controls as shown.
      const last = (await commandArgs(page, "save_config")).at(-1);
      assert.equal(last, saveText({ ...shown, interval: 120 }));
    } finally {
      await context.close();
    }
  });

  test("emptying the interval box saves 0", async () => {
    const { page, context } = await openPage(browser, server, { record });
    try {
      await showSettings(page);
      await emptyIntervalBox(page);
      await page.keyboard.press("Tab");
      await settle(page);
      const expected = saveText({ ...shown, interval: 0 });
      assert.deepEqual(await commandArgs(page, "save_config"), [saveText({ ...shown, interval: 9 }), expected, expected]);
    } finally {
      await context.close();
    }
  });

  test("each save reads the controls as they are then", async () => {
    const { page, context } = await openPage(browser, server, { record });
    try {
      await showSettings(page);
      await page.selectOption('select[name="day"]', "12");
      await page.click("label.app-switch");
      await settle(page);
      const first = saveText({ ...shown, monthly: [12] });
      const second = saveText({ ...shown, monthly: [12], random: false });
      assert.deepEqual(await commandArgs(page, "save_config"), [first, first, second, second]);
    } finally {
      await context.close();
    }
  });
});

describe("no save before the first load has answered", () => {
  test("changes while the load is pending send nothing; after it they save the loaded values", async () => {
    const record = { ...DEFAULT_RECORD, interval: 600, random: false, weekly: ["thu"] };
    const { page, context } = await openPage(browser, server, { record, load: "pending" });
    try {
      await showSettings(page);
      await page.click("label.app-switch");
      await page.selectOption('select[name="day"]', "4");
      await settle(page);
      assert.deepEqual(await commandArgs(page, "save_config"), []);

      await page.evaluate(() => window.__fake.releaseLoad());
      await settle(page);
      const shown = await shownControls(page);
      assert.equal(shown.interval, "600");
      assert.equal(shown.random, false);
      assert.equal(shown.week.value, "thu");

      await page.click("label.app-switch");
      await settle(page);
      // The day chosen while loading was replaced by the stored "-".
      const expected = saveText({ interval: 600, random: true, startDt: null, endDt: null, weekly: ["thu"], monthly: null });
      assert.deepEqual(await commandArgs(page, "save_config"), [expected, expected]);
    } finally {
      await context.close();
    }
  });

  test("after a failed load the defaults stay and nothing is ever saved", async () => {
    const { page, context, errors } = await openPage(browser, server, { load: "reject" });
    try {
      await settle(page);
      assert.deepEqual(await shownControls(page), {
        interval: "60",
        random: true,
        startTime: "",
        endTime: "",
        week: { value: "", index: 0, text: "-" },
        day: { value: "", index: 0, text: "-" },
      });
      await showSettings(page);
      await page.click("label.app-switch");
      await page.fill('input[name="startTime"]', "10:00");
      await settle(page);
      assert.deepEqual(await commandArgs(page, "save_config"), []);
      // The rejection is left unhandled; the page itself shows nothing.
      assert.ok(errors.some((text) => text.includes("failed to read config.json")), errors.join("\n"));
    } finally {
      await context.close();
    }
  });
});
