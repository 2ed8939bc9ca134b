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

  // Emptied key by key, as a person without Ctrl+A would.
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

  test("after a failed load the defaults stay, nothing is ever saved, and the line says why", async () => {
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
      assert.deepEqual(await failureLine(page), {
        shown: true,
        title: "設定を読み込めませんでした",
        message: "failed to read config.json: Permission denied (os error 13)",
      });
      await showSettings(page);
      await page.click("label.app-switch");
      await page.fill('input[name="startTime"]', "10:00");
      await settle(page);
      assert.deepEqual(await commandArgs(page, "save_config"), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

// The line at the top of the content.
async function failureLine(page) {
  return page.evaluate(() => {
    const bar = document.querySelector(".app-infobar");
    if (bar.hidden || bar.getBoundingClientRect().height === 0) return { shown: false };
    return {
      shown: true,
      title: bar.querySelector(".app-infobar-title").textContent,
      message: bar.querySelector(".app-infobar-message").textContent,
    };
  });
}

const NO_LINE = { shown: false };

describe("failures shown on the page", () => {
  test("a refused save shows its line, the controls keep the change, and the next save that goes through clears it", async () => {
    const { page, context, errors } = await openPage(browser, server, { saveRejects: 2 });
    try {
      await showSettings(page);
      assert.deepEqual(await failureLine(page), NO_LINE);
      await toggleRandom(page);
      assert.deepEqual(await failureLine(page), {
        shown: true,
        title: "設定を保存できませんでした",
        message: "write error: No space left on device (os error 28)",
      });
      assert.equal((await shownControls(page)).random, false);
      await toggleRandom(page);
      assert.deepEqual(await failureLine(page), NO_LINE);
      assert.equal((await commandArgs(page, "save_config")).length, 4);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  const huge = { ...DEFAULT_RECORD, interval: 18446744073709551615 };
  test("a stored interval beyond 2^53 - 1 shows no number and nothing is saved until the user enters one", async () => {
    const { page, context } = await openPage(browser, server, { record: huge });
    try {
      assert.deepEqual(await failureLine(page), {
        shown: true,
        title: "保存されている切替時間を表示できません",
        message: "9007199254740991 秒を超える値はこの画面では扱えません",
      });
      assert.deepEqual(
        await page.$eval('input[name="interval"]', (box) => [box.value, box.getAttribute("aria-invalid")]),
        ["", "true"],
      );
      await showSettings(page);
      await toggleRandom(page);
      assert.deepEqual(await commandArgs(page, "save_config"), []);

      await page.fill('input[name="interval"]', "45");
      await settle(page);
      const expected = saveText({ interval: 45, random: false, startDt: null, endDt: null, weekly: null, monthly: null });
      assert.deepEqual(await commandArgs(page, "save_config"), [expected]);
      assert.deepEqual(await failureLine(page), NO_LINE);
      assert.equal(await page.$eval('input[name="interval"]', (box) => box.getAttribute("aria-invalid")), null);
    } finally {
      await context.close();
    }
  });

  const rows = [
    { typed: "9007199254740991", sent: 9007199254740991 },
    { typed: "9007199254740992", sent: null },
    { typed: "18446744073709551615", sent: null },
  ];
  for (const row of rows) {
    test(`a typed interval of ${row.typed} is ${row.sent === null ? "refused" : "sent"}`, async () => {
      const { page, context } = await openPage(browser, server);
      try {
        await showSettings(page);
        await page.fill('input[name="interval"]', row.typed);
        await settle(page);
        const sent = (await commandArgs(page, "save_config")).map((text) => JSON.parse(text).config.interval);
        assert.deepEqual(sent, row.sent === null ? [] : [row.sent]);
        assert.deepEqual(
          await failureLine(page),
          row.sent === null
            ? { shown: true, title: "設定を保存できませんでした", message: "切替時間は 9007199254740991 秒以下にしてください" }
            : NO_LINE,
        );
      } finally {
        await context.close();
      }
    });
  }
});

describe("text in the boxes", () => {
  test("Ctrl+A selects the interval box's text, so typing replaces it", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      await showSettings(page);
      await page.locator('input[name="interval"]').click();
      await page.keyboard.press("Control+a");
      await page.keyboard.type("120");
      await settle(page);
      const sent = (await commandArgs(page, "save_config")).map((text) => JSON.parse(text).config.interval);
      assert.deepEqual(sent, [1, 12, 120]);
    } finally {
      await context.close();
    }
  });
});

describe("time boxes", () => {
  test("an empty box is marked so that it shows no stand-in time; a box with a time is not", async () => {
    const { page, context } = await openPage(browser, server, { record: { ...DEFAULT_RECORD, endDt: "06:10" } });
    try {
      const marked = () =>
        page.$$eval('input[type="time"]', (boxes) => boxes.map((box) => [box.name, box.classList.contains("time-empty")]));
      assert.deepEqual(await marked(), [
        ["startTime", true],
        ["endTime", false],
      ]);
      await showSettings(page);
      await page.fill('input[name="startTime"]', "07:45");
      await page.fill('input[name="endTime"]', "");
      assert.deepEqual(await marked(), [
        ["startTime", false],
        ["endTime", true],
      ]);
    } finally {
      await context.close();
    }
  });
});
