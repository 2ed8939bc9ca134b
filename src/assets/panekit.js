// panekit: theme, navigation toggler, header shadow and resize handling for
// pages built with panekit.css. Loaded as a plain script at the end of the
// body, so the elements it binds exist when it runs.
(function () {
  "use strict";

  const THEME_KEY = "WinAppLocalTheme";
  const NARROW_WIDTH = 760;
  const SHADOW_SCROLL = 50;
  const RESIZE_SETTLE_MS = 100;

  const root = document.documentElement;
  const themeSwitch = document.getElementById("app-navbar-theme-switch");

  // Storage can be refused (a locked-down web view); the theme then lasts
  // for this load only.
  function readStoredTheme() {
    try {
      return window.localStorage.getItem(THEME_KEY);
    } catch (error) {
      return null;
    }
  }

  function storeTheme(theme) {
    try {
      window.localStorage.setItem(THEME_KEY, theme);
    } catch (error) {
      // Nothing to keep it in.
    }
  }

  function systemPrefersDark() {
    return window.matchMedia !== undefined && window.matchMedia("(prefers-color-scheme: dark)").matches;
  }

  function applyTheme(theme) {
    const dark = theme === "dark";
    root.setAttribute("data-theme", dark ? "dark" : "light");
    document.body.classList.toggle("dark-theme", dark);
    if (themeSwitch !== null) themeSwitch.checked = dark;
    storeTheme(dark ? "dark" : "light");
  }

  // The scheme the page shows now: the one applied, or else the system's.
  function currentScheme() {
    const applied = root.getAttribute("data-theme");
    if (applied === "dark" || applied === "light") return applied;
    return systemPrefersDark() ? "dark" : "light";
  }

  const stored = readStoredTheme();
  if (stored === "dark" || (stored === null && systemPrefersDark())) {
    applyTheme("dark");
  } else if (stored === "light") {
    applyTheme("light");
  }

  // The label toggles the checkbox first; the theme then follows the scheme
  // shown before the click, which also sets the box to match.
  if (themeSwitch !== null) {
    themeSwitch.addEventListener("change", function () {
      applyTheme(currentScheme() === "dark" ? "light" : "dark");
    });
  }

  // ---- Navigation toggler --------------------------------------------

  function overlayOf(target) {
    for (const child of target.children) {
      if (child.classList.contains("app-navbar-overlay")) return child;
    }
    return null;
  }

  function toggleNavbar(target) {
    if (target === null) return;
    if (window.innerWidth < NARROW_WIDTH) {
      let overlay = overlayOf(target);
      if (overlay === null) {
        overlay = document.createElement("div");
        overlay.className = "app-navbar-overlay";
        overlay.addEventListener("click", function () {
          toggleNavbar(target);
        });
        target.appendChild(overlay);
      }
      target.classList.toggle("collapsed-float");
      overlay.classList.toggle("show");
    } else {
      target.classList.toggle("collapsed");
    }
  }

  document.querySelectorAll('[data-win-toggle="navbar-left"]').forEach(function (toggler) {
    toggler.addEventListener("click", function () {
      const selector = toggler.getAttribute("data-win-target");
      toggleNavbar(selector ? document.querySelector(selector) : null);
    });
  });

  // ---- Header shadow while the list is scrolled ----------------------

  document.querySelectorAll(".app-navbar").forEach(function (navbar) {
    const header = navbar.querySelector(".app-navbar-header");
    const list = navbar.querySelector(".app-navbar-list");
    if (header === null || list === null) return;
    const update = function () {
      header.classList.toggle("scrolled", list.scrollTop >= SHADOW_SCROLL);
    };
    list.addEventListener("scroll", update, { passive: true });
    update();
  });

  // ---- No navigation animation while resizing -------------------------

  let settleTimer = 0;
  window.addEventListener("resize", function () {
    root.classList.add("kit-resizing");
    window.clearTimeout(settleTimer);
    settleTimer = window.setTimeout(function () {
      root.classList.remove("kit-resizing");
    }, RESIZE_SETTLE_MS);
  });
})();
