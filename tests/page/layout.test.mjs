// Tabs, the theme and its storage, the navigation column in the wide and the
// narrow layout, the smallest window, and the screenshots.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  DEFAULT_RECORD,
  commandArgs,
  launchBrowser,
  makeImageFolder,
  openPage,
  saveText,
  screenshot,
  settle,
  startServer,
} from "./harness.mjs";

let browser;
let server;
let images;

before(async () => {
  browser = await launchBrowser();
  images = await makeImageFolder(browser, ["beach.png", "forest.png", "city.png", "peaks.png", "lake.png", "dunes.png"]);
  server = await startServer({ localRoot: images.root });
});

after(async () => {
  await server?.close();
  await browser?.close();
  images?.remove();
});

const THEME_KEY = "WinAppLocalTheme";

async function tabState(page) {
  return page.evaluate(() => ({
    active: [...document.querySelectorAll(".nav-link.active")].map((a) => a.dataset.tabList),
    activeElements: document.querySelectorAll(".active").length,
    shown: [...document.querySelectorAll("[data-tab-pane]")]
      .filter((pane) => getComputedStyle(pane).display !== "none")
      .map((pane) => pane.dataset.tabPane),
  }));
}

// The centre of an element's box, for clicks that must land exactly there.
async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe("tabs", () => {
  test("every load starts on View Image with Settings hidden", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      assert.deepEqual(await tabState(page), { active: ["images"], activeElements: 2, shown: ["images"] });
      const hidden = await page.$eval('[data-tab-pane="settings"]', (pane) => pane.style.display);
      assert.equal(hidden, "none");
    } finally {
      await context.close();
    }
  });

  const targets = [
    { name: "the icon", selector: '[data-tab-list="settings"] svg' },
    { name: "the caption", selector: '[data-tab-list="settings"] span' },
    { name: "beside them", selector: '[data-tab-list="settings"]', offset: { x: 100, y: 0 } },
  ];
  for (const target of targets) {
    test(`a click on ${target.name} switches the tab`, async () => {
      const { page, context } = await openPage(browser, server);
      try {
        let { x, y } = await centre(page, target.selector);
        if (target.offset) {
          x += target.offset.x;
          y += target.offset.y;
        }
        await page.mouse.click(x, y);
        assert.deepEqual(await tabState(page), { active: ["settings"], activeElements: 2, shown: ["settings"] });
        // The pane's own class stays as it was at load.
        assert.deepEqual(
          await page.$$eval("[data-tab-pane]", (panes) => panes.map((pane) => pane.className)),
          ["tab-pane active", "tab-pane"],
        );
      } finally {
        await context.close();
      }
    });
  }

  test("clicking the tab shown already keeps its pane", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      await page.click('[data-tab-list="images"]');
      assert.deepEqual(await tabState(page), { active: ["images"], activeElements: 2, shown: ["images"] });
      await page.click('[data-tab-list="settings"]');
      await page.click('[data-tab-list="settings"]');
      assert.deepEqual(await tabState(page), { active: ["settings"], activeElements: 2, shown: ["settings"] });
      await page.click('[data-tab-list="images"]');
      assert.deepEqual(await tabState(page), { active: ["images"], activeElements: 2, shown: ["images"] });
    } finally {
      await context.close();
    }
  });
});

async function themeState(page) {
  return page.evaluate((key) => {
    const icon = document.querySelector(".app-navbar-theme-switch-icon");
    return {
      dataTheme: document.documentElement.getAttribute("data-theme"),
      bodyDark: document.body.classList.contains("dark-theme"),
      switchOn: document.getElementById("app-navbar-theme-switch").checked,
      stored: localStorage.getItem(key),
      caption: getComputedStyle(icon, "::after").content,
      background: getComputedStyle(document.body).backgroundColor,
      iconFill: getComputedStyle(document.querySelector(".nav-link path")).fill,
    };
  }, THEME_KEY);
}

const LIGHT = { background: "rgb(243, 243, 243)", iconFill: "rgb(0, 120, 215)", caption: '"Light Mode"' };
const DARK = { background: "rgb(32, 32, 32)", iconFill: "rgb(96, 205, 255)", caption: '"Dark Mode"' };

describe("theme", () => {
  test("the switch turns the theme dark and light, stores it, and the next load shows it", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      assert.deepEqual(await themeState(page), {
        dataTheme: null,
        bodyDark: false,
        switchOn: false,
        stored: null,
        ...LIGHT,
      });

      await page.click(".app-navbar-theme-switch");
      const dark = { dataTheme: "dark", bodyDark: true, switchOn: true, stored: "dark", ...DARK };
      assert.deepEqual(await themeState(page), dark);
      await page.reload({ waitUntil: "load" });
      assert.deepEqual(await themeState(page), dark);

      await page.click(".app-navbar-theme-switch");
      const light = { dataTheme: "light", bodyDark: false, switchOn: false, stored: "light", ...LIGHT };
      assert.deepEqual(await themeState(page), light);
      await page.reload({ waitUntil: "load" });
      assert.deepEqual(await themeState(page), light);
      // The theme is the page's own: nothing reaches the program.
      assert.deepEqual(await commandArgs(page, "save_config"), []);
    } finally {
      await context.close();
    }
  });

  const firstStarts = [
    {
      name: "nothing stored, system dark: dark, and stored",
      colorScheme: "dark",
      stored: null,
      expected: { dataTheme: "dark", bodyDark: true, switchOn: true, stored: "dark", ...DARK },
    },
    {
      name: "nothing stored, system light: light look, nothing stored",
      colorScheme: "light",
      stored: null,
      expected: { dataTheme: null, bodyDark: false, switchOn: false, stored: null, ...LIGHT },
    },
    {
      name: "\"light\" stored, system dark: light",
      colorScheme: "dark",
      stored: "light",
      expected: { dataTheme: "light", bodyDark: false, switchOn: false, stored: "light", ...LIGHT },
    },
    {
      name: "another value stored, system dark: nothing applied, the colours follow the system",
      colorScheme: "dark",
      stored: "Dark",
      expected: {
        dataTheme: null,
        bodyDark: false,
        switchOn: false,
        stored: "Dark",
        background: DARK.background,
        iconFill: DARK.iconFill,
        caption: LIGHT.caption,
      },
    },
  ];
  for (const row of firstStarts) {
    test(row.name, async () => {
      const { page, context } = await openPage(browser, server, { colorScheme: row.colorScheme });
      try {
        if (row.stored !== null) {
          await page.evaluate(([key, value]) => localStorage.setItem(key, value), [THEME_KEY, row.stored]);
          await page.reload({ waitUntil: "load" });
        }
        assert.deepEqual(await themeState(page), row.expected);
      } finally {
        await context.close();
      }
    });
  }

  test("with nothing applied and a dark system, the switch turns the theme light", async () => {
    const { page, context } = await openPage(browser, server, { colorScheme: "dark" });
    try {
      await page.evaluate((key) => localStorage.setItem(key, "other"), THEME_KEY);
      await page.reload({ waitUntil: "load" });
      await page.click(".app-navbar-theme-switch");
      assert.deepEqual(await themeState(page), {
        dataTheme: "light",
        bodyDark: false,
        switchOn: false,
        stored: "light",
        ...LIGHT,
      });
    } finally {
      await context.close();
    }
  });

  test("the line icons are black on light and white on dark", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      const filters = () =>
        page.evaluate(() => ({
          toggler: getComputedStyle(document.querySelector(".app-navbar-header .app-navbar-toggler"), "::after").filter,
          themeIcon: getComputedStyle(document.querySelector(".app-navbar-theme-switch-icon"), "::before").filter,
          themeImage: getComputedStyle(document.querySelector(".app-navbar-theme-switch-icon"), "::before").backgroundImage,
        }));
      const light = await filters();
      assert.equal(light.toggler, "invert(1) hue-rotate(180deg)");
      assert.equal(light.themeIcon, "invert(1) hue-rotate(180deg)");
      assert.match(light.themeImage, /panekit-sun\.svg/);
      await page.click(".app-navbar-theme-switch");
      const dark = await filters();
      assert.equal(dark.toggler, "none");
      assert.equal(dark.themeIcon, "none");
      assert.match(dark.themeImage, /panekit-moon\.svg/);
    } finally {
      await context.close();
    }
  });
});

async function navState(page) {
  return page.evaluate(() => {
    const aside = document.getElementById("NavBarMain");
    const nav = aside.querySelector(".app-navbar").getBoundingClientRect();
    const header = document.querySelector(".app-navbar-header-mobile");
    const overlays = document.querySelectorAll(".app-navbar-overlay");
    const container = document.querySelector(".app-page-container").getBoundingClientRect();
    return {
      classes: aside.className,
      asideWidth: aside.getBoundingClientRect().width,
      navOnScreen: nav.right > 0 && getComputedStyle(aside.querySelector(".app-navbar")).visibility === "visible",
      header: getComputedStyle(header).display === "none" ? null : {
        position: getComputedStyle(header).position,
        top: header.getBoundingClientRect().top,
        height: header.getBoundingClientRect().height,
      },
      overlays: overlays.length,
      overlayShown: overlays.length === 1 && overlays[0].classList.contains("show") && getComputedStyle(overlays[0]).visibility === "visible",
      overlayInside: overlays.length === 1 && overlays[0].parentElement === aside,
      containerTop: container.top,
      containerLeft: container.left,
    };
  });
}

// Transitions of the navigation take up to a quarter of a second.
async function afterTransitions(page) {
  await page.waitForTimeout(350);
}

describe("navigation", () => {
  test("wide: 280 px at the left; the toggler collapses it to 70 px and back", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      assert.deepEqual(await navState(page), {
        classes: "app-navbar-wrap",
        asideWidth: 280,
        navOnScreen: true,
        header: null,
        overlays: 0,
        overlayShown: false,
        overlayInside: false,
        containerTop: 0,
        containerLeft: 280,
      });
      await page.click(".app-navbar-header .app-navbar-toggler");
      await afterTransitions(page);
      const collapsed = await navState(page);
      assert.equal(collapsed.classes, "app-navbar-wrap collapsed");
      assert.equal(collapsed.asideWidth, 70);
      assert.equal(collapsed.containerLeft, 70);
      assert.equal(collapsed.overlays, 0);
      const hidden = await page.evaluate(() => ({
        caption: getComputedStyle(document.querySelector(".nav-link span")).display,
        name: getComputedStyle(document.querySelector(".app-navbar-header .app-navbar-name")).display,
        themeCaption: getComputedStyle(document.querySelector(".app-navbar-theme-switch-icon"), "::after").display,
      }));
      assert.deepEqual(hidden, { caption: "none", name: "none", themeCaption: "none" });
      await screenshot(page, "wide-collapsed-light.png");

      await page.click(".app-navbar-header .app-navbar-toggler");
      await afterTransitions(page);
      assert.equal((await navState(page)).asideWidth, 280);
    } finally {
      await context.close();
    }
  });

  test("narrow: a fixed 50 px header; the toggler floats the navigation in over a dimmed page, a tab slides it out", async () => {
    const { page, context } = await openPage(browser, server, { viewport: { width: 600, height: 680 } });
    try {
      const closed = await navState(page);
      assert.deepEqual(closed, {
        classes: "app-navbar-wrap",
        asideWidth: 0,
        navOnScreen: false,
        header: { position: "fixed", top: 0, height: 50 },
        overlays: 0,
        overlayShown: false,
        overlayInside: false,
        containerTop: 50,
        containerLeft: 0,
      });

      await page.click(".app-navbar-header-mobile .app-navbar-toggler");
      await afterTransitions(page);
      const open = await navState(page);
      assert.equal(open.classes, "app-navbar-wrap collapsed-float");
      assert.equal(open.navOnScreen, true);
      assert.equal(open.overlays, 1);
      assert.equal(open.overlayShown, true);
      assert.equal(open.overlayInside, true);
      await screenshot(page, "narrow-open-light.png");

      // A tab chosen in the floating navigation switches and closes it.
      await page.click('[data-tab-list="settings"]');
      await afterTransitions(page);
      const chosen = await navState(page);
      assert.equal(chosen.classes, "app-navbar-wrap");
      assert.equal(chosen.navOnScreen, false);
      assert.equal(chosen.overlayShown, false);
      assert.deepEqual((await tabState(page)).shown, ["settings"]);
      await screenshot(page, "narrow-settings-light.png");

      // The overlay itself closes it too, and is made only once.
      await page.click(".app-navbar-header-mobile .app-navbar-toggler");
      await afterTransitions(page);
      assert.equal((await navState(page)).overlayShown, true);
      await page.mouse.click(500, 400);
      await afterTransitions(page);
      const dismissed = await navState(page);
      assert.equal(dismissed.navOnScreen, false);
      assert.equal(dismissed.overlays, 1);
      assert.equal(dismissed.overlayShown, false);
    } finally {
      await context.close();
    }
  });

  test("once the overlay exists, a tab chosen in a wide window collapses and expands the navigation", async () => {
    const { page, context } = await openPage(browser, server, { viewport: { width: 600, height: 680 } });
    try {
      await page.click(".app-navbar-header-mobile .app-navbar-toggler");
      await page.click('[data-tab-list="settings"]');
      await page.setViewportSize({ width: 920, height: 680 });
      await afterTransitions(page);
      assert.equal((await navState(page)).asideWidth, 280);
      await page.click('[data-tab-list="images"]');
      await afterTransitions(page);
      assert.equal((await navState(page)).classes, "app-navbar-wrap collapsed");
      await page.click('[data-tab-list="settings"] svg');
      await afterTransitions(page);
      assert.equal((await navState(page)).classes, "app-navbar-wrap");
    } finally {
      await context.close();
    }
  });

  test("a shadow under the navigation header while the list is scrolled by 50 px or more", async () => {
    const { page, context } = await openPage(browser, server, { viewport: { width: 920, height: 300 } });
    try {
      // More entries than fit, so the list scrolls.
      await page.evaluate(() => {
        const list = document.querySelector(".app-navbar-list");
        for (let i = 0; i < 12; ++i) list.insertBefore(document.createElement("li"), list.lastElementChild).textContent = `entry ${i}`;
      });
      const shadowAt = async (top) => {
        await page.$eval(".app-navbar-list", (list, y) => {
          list.scrollTop = y;
          list.dispatchEvent(new Event("scroll"));
        }, top);
        // The shadow fades in and out over 0.2 s.
        await page.waitForTimeout(300);
        return page.$eval(".app-navbar-header", (header) => [header.classList.contains("scrolled"), getComputedStyle(header).boxShadow !== "none"]);
      };
      assert.deepEqual(await shadowAt(49), [false, false]);
      assert.deepEqual(await shadowAt(50), [true, true]);
      assert.deepEqual(await shadowAt(120), [true, true]);
      assert.deepEqual(await shadowAt(0), [false, false]);
    } finally {
      await context.close();
    }
  });

  test("the navigation does not animate while the window is resized, and does again 100 ms after", async () => {
    const { page, context } = await openPage(browser, server);
    try {
      // Sampled inside the page, at each resize event and when the class
      // goes, so a slow test machine cannot blur the timing.
      await page.evaluate(() => {
        const aside = document.getElementById("NavBarMain");
        const sample = () => ({
          at: performance.now(),
          resizing: document.documentElement.classList.contains("kit-resizing"),
          transition: getComputedStyle(aside).transitionDuration,
        });
        window.__resizes = [];
        window.__settled = null;
        window.addEventListener("resize", () => window.__resizes.push(sample()));
        new MutationObserver(() => {
          if (!document.documentElement.classList.contains("kit-resizing")) window.__settled = sample();
        }).observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
      });
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("NavBarMain")).transitionDuration), "0.2s");
      await page.setViewportSize({ width: 900, height: 680 });
      await page.setViewportSize({ width: 880, height: 680 });
      await page.waitForFunction(() => window.__settled !== null);
      const { resizes, settled } = await page.evaluate(() => ({ resizes: window.__resizes, settled: window.__settled }));
      assert.ok(resizes.length >= 1, JSON.stringify(resizes));
      for (const resize of resizes) assert.deepEqual([resize.resizing, resize.transition], [true, "0s"]);
      assert.deepEqual([settled.resizing, settled.transition], [false, "0.2s"]);
      assert.ok(settled.at - resizes.at(-1).at >= 99, JSON.stringify({ resizes, settled }));
    } finally {
      await context.close();
    }
  });
});

describe("the smallest window, 400 by 300", () => {
  test("everything stays reachable and works", async () => {
    const { page, context } = await openPage(browser, server, {
      viewport: { width: 400, height: 300 },
      record: { ...DEFAULT_RECORD, fileTargets: ["beach.png", "forest.png", "city.png"].map(images.path) },
      dialogAnswer: [images.path("lake.png")],
    });
    try {
      const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.equal(await overflow(), 0);
      assert.deepEqual((await navState(page)).header, { position: "fixed", top: 0, height: 50 });
      await screenshot(page, "smallest-images-light.png");

      await page.click(".app-btn");
      await page.waitForFunction(() => document.querySelectorAll(".imagelist img").length === 4);

      await page.click(".app-navbar-header-mobile .app-navbar-toggler");
      await afterTransitions(page);
      await screenshot(page, "smallest-navigation-light.png");
      await page.click('[data-tab-list="settings"]');
      await afterTransitions(page);

      // Every control lies inside the window's width and can be scrolled to.
      const boxes = await page.$$eval(".tab-pane[data-tab-pane=settings] input, .tab-pane[data-tab-pane=settings] select, .app-switch-view", (list) =>
        list.map((element) => {
          const box = element.getBoundingClientRect();
          return { left: box.left, right: box.right };
        }),
      );
      for (const box of boxes) assert.ok(box.left >= 0 && box.right <= 400, JSON.stringify(box));
      await page.selectOption('select[name="day"]', "7");
      await page.locator('select[name="day"]').scrollIntoViewIfNeeded();
      await settle(page);
      await screenshot(page, "smallest-settings-light.png");
      const expected = saveText({ interval: 60, random: true, startDt: null, endDt: null, weekly: null, monthly: [7] });
      assert.deepEqual(await commandArgs(page, "save_config"), [expected, expected]);
      assert.equal(await overflow(), 0);

      // The day row is below the header, not under it.
      const dayTop = (await page.locator('select[name="day"]').boundingBox()).y;
      assert.ok(dayTop >= 50 && dayTop < 300, String(dayTop));
    } finally {
      await context.close();
    }
  });
});

describe("screenshots", () => {
  const record = {
    ...DEFAULT_RECORD,
    interval: 300,
    random: true,
    startDt: "08:30",
    endDt: "22:00",
    weekly: ["mon"],
    monthly: null,
  };

  for (const scheme of ["light", "dark"]) {
    test(`both tabs at 920 by 680, ${scheme}`, async () => {
      const { page, context } = await openPage(browser, server, {
        colorScheme: scheme,
        record: { ...record, fileTargets: ["beach.png", "forest.png", "city.png", "peaks.png", "lake.png", "dunes.png"].map(images.path) },
      });
      try {
        if (scheme === "dark") assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
        await page.waitForFunction(() => [...document.querySelectorAll(".imagelist img")].every((img) => img.complete));
        await afterTransitions(page);
        await screenshot(page, `images-${scheme}.png`);
        await page.click('[data-tab-list="settings"]');
        await page.mouse.move(0, 0);
        await afterTransitions(page);
        await screenshot(page, `settings-${scheme}.png`);
      } finally {
        await context.close();
      }
    });
  }

  test("empty list and narrow layout, dark", async () => {
    const { page, context } = await openPage(browser, server, { colorScheme: "dark", viewport: { width: 600, height: 680 } });
    try {
      await screenshot(page, "narrow-empty-dark.png");
      await page.click(".app-navbar-header-mobile .app-navbar-toggler");
      await afterTransitions(page);
      await screenshot(page, "narrow-open-dark.png");
    } finally {
      await context.close();
    }
  });
});
