// The settings page's script: fills the controls from the stored settings,
// saves at every change, and keeps the file targets as thumbnails. It reaches
// the program only through the shell's script interface; without one, the
// first line stops the module.

const { invoke, localFileUrl, openDialog } = window.kelvane;
const appWindow = window.kelvane;

// The program answers paths in its own form. On Windows the page shows them
// with forward slashes and turns them back for the program; a backslash
// cannot be part of a Windows file name, so nothing is lost. Where "/" is the
// separator a backslash is an ordinary character and paths stay as they are.
const nativeSeparator = appWindow.pathSeparator;
const slashedSeparators = nativeSeparator === "\\";

const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "bmp", "gif", "webp"];

// Saves wait for the first load to answer with a record: a change made while
// it is pending, or after it failed, would store the document's defaults
// over settings the user never saw.
let loadedRecord = false;

// Answers cross the shell's bridge as JSON text parsed into doubles, so an
// integer beyond this is no longer the one stored, and sending it back
// would store another number. Such an interval is refused on the page.
const LARGEST_INTERVAL = Number.MAX_SAFE_INTEGER;
// Set while the box is empty because the stored interval could not be
// shown; saving then would store 0 in its place.
let intervalUnshown = false;

// What each time box holds in config.json, as the box shows it: a box left
// with half a time goes back to it.
const storedTimes = new Map();

function toPagePath(path) {
  return slashedSeparators ? path.replaceAll("\\", "/") : path;
}

function toNativePath(path) {
  return slashedSeparators ? path.replaceAll("/", "\\") : path;
}

function control(tag, name) {
  return document.querySelector(`${tag}[name="${name}"]`);
}

function imageList() {
  return document.querySelector(".imagelist");
}

// The kit outlines a box marked invalid, and its row then shows the box's
// own hint in place of the row's.
function markInvalid(element, invalid) {
  if (invalid) element.setAttribute("aria-invalid", "true");
  else element.removeAttribute("aria-invalid");
}

// One line at the top of the content for a load or a save that did not
// happen, the program's message under it; it stays until a save goes through.
function showFailure(title, message) {
  const bar = document.querySelector(".app-infobar");
  bar.querySelector(".app-infobar-title").textContent = title;
  bar.querySelector(".app-infobar-message").textContent = message;
  bar.hidden = false;
}

function clearFailure() {
  document.querySelector(".app-infobar").hidden = true;
}

function errorText(error) {
  return typeof error === "string" ? error : String(error);
}

// Compared by value, never through a selector built from a path: a name may
// hold quotes or backslashes.
function thumbnailShowing(pagePath) {
  for (const img of document.querySelectorAll("img[data-path]")) {
    if (img.dataset.path === pagePath) return true;
  }
  return false;
}

async function loadConfig() {
  let cfg;
  try {
    cfg = await invoke("load_config_for_frontend", {});
  } catch (error) {
    showFailure("設定を読み込めませんでした", errorText(error));
    return;
  }
  if (cfg === null || typeof cfg !== "object" || Array.isArray(cfg)) return;

  const interval = cfg.interval ?? 60;
  const intervalBox = control("input", "interval");
  if (typeof interval === "number" && !Number.isSafeInteger(interval)) {
    intervalBox.value = "";
    intervalUnshown = true;
    markInvalid(intervalBox, true);
    showFailure("保存されている切替時間を表示できません", `${LARGEST_INTERVAL} 秒を超える値はこの画面では扱えません`);
  } else {
    intervalBox.value = String(interval);
  }
  control("input", "random").checked = cfg.random !== false;
  for (const [name, key] of [["startTime", "startDt"], ["endTime", "endDt"]]) {
    const box = control("input", name);
    box.value = cfg[key] ?? "";
    storedTimes.set(box, box.value);
    showTimeState(box);
  }
  control("select", "week").value =
    Array.isArray(cfg.weekly) && cfg.weekly.length > 0 ? String(cfg.weekly[0]) : "";
  control("select", "day").value =
    Array.isArray(cfg.monthly) && cfg.monthly.length > 0 ? String(cfg.monthly[0]) : "";

  imageList().replaceChildren();
  renderThumbnails(Array.isArray(cfg.fileTargets) ? cfg.fileTargets : []);
  loadedRecord = true;
}

// The interval to send, or null when the page refuses it (the failure line
// says why).
function intervalToSave() {
  const box = control("input", "interval");
  const refused = box.value === "" ? intervalUnshown : Math.abs(Number(box.value)) > LARGEST_INTERVAL;
  markInvalid(box, refused);
  if (!refused) return Number(box.value);
  if (!intervalUnshown) showFailure("設定を保存できませんでした", `切替時間は ${LARGEST_INTERVAL} 秒以下にしてください`);
  return null;
}

// Replies settle in the order the saves were sent; one that arrives after a
// later save's reply says nothing about the settings any more.
let savesSent = 0;
let lastSettledSave = 0;

async function saveConfig() {
  if (!loadedRecord) return;
  const interval = intervalToSave();
  if (interval === null) return;
  const startDt = control("input", "startTime").value;
  const endDt = control("input", "endTime").value;
  const week = control("select", "week").value;
  const day = control("select", "day").value;
  const config = {
    interval,
    random: control("input", "random").checked,
    startDt: startDt === "" ? null : startDt,
    endDt: endDt === "" ? null : endDt,
    weekly: week === "" ? null : [week],
    monthly: day === "" ? null : [Number(day)],
    defaultWallpaperPath: null,
    fileTargets: [],
  };
  const sequence = ++savesSent;
  let failure = null;
  try {
    await invoke("save_config", { config });
  } catch (error) {
    failure = errorText(error);
  }
  if (sequence < lastSettledSave) return;
  lastSettledSave = sequence;
  if (failure !== null) {
    showFailure("設定を保存できませんでした", failure);
    return;
  }
  clearFailure();
  storedTimes.set(control("input", "startTime"), startDt);
  storedTimes.set(control("input", "endTime"), endDt);
}

function setupAutoSave() {
  const controls = [
    control("input", "interval"),
    control("input", "random"),
    control("input", "startTime"),
    control("input", "endTime"),
    control("select", "week"),
    control("select", "day"),
  ];
  // Whatever the user types replaces a stored interval that could not be
  // shown, an emptied box included; registered first, so it runs first.
  controls[0].addEventListener("input", () => (intervalUnshown = false));
  for (const element of controls) {
    element.addEventListener("input", saveConfig);
    element.addEventListener("change", saveConfig);
  }
}

// ---- Time boxes ----
// A box shows a time only when it holds one: an empty box shows nothing
// (the engine's stand-in digits read like a time), and a box with half a
// time is marked invalid and goes back to what is stored when left.
function showTimeState(box) {
  const partial = box.validity.badInput;
  box.classList.toggle("time-empty", box.value === "" && !partial);
  markInvalid(box, partial);
}

// Sets a box's time as typing would: an input event follows, so the change
// is saved like any other.
function typeTime(box, text) {
  const changed = box.value !== text;
  box.value = text;
  if (changed) box.dispatchEvent(new Event("input", { bubbles: true }));
  showTimeState(box);
}

const HOUR_LIMIT = 23;
const MINUTE_LIMIT = 59;
// How long the engine keeps gathering digits into one field.
const TYPE_AHEAD_MS = 1000;

function twoDigits(value) {
  return String(value).padStart(2, "0");
}

function typedDigit(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return null;
  return /^[0-9]$/.test(event.key) ? event.key : null;
}

// Digits typed without a separator fill the hour and then the minute. This
// engine's time box never leaves its hour field by itself: a third digit
// starts the hour again. Its script cannot move the caret to the minute
// field either, so from the digit after a full hour on, the script types
// the minute itself, and the minute field shows the caret meanwhile.
function setupTimeBox(box) {
  // The digits typed since the caret was known to be in the hour field.
  let entry = null;
  // The engine commits its own edits with a change event when the box is
  // left, not the script's; the script then commits its own.
  let typedByScript = false;
  let committed = false;

  const endEntry = () => {
    entry = null;
    box.classList.remove("time-minute-entry");
  };
  const hourDone = () => entry.hour.length === 2 || Number(entry.hour) * 10 > HOUR_LIMIT;
  const typeMinute = (minute) => {
    entry.minuteValue = minute;
    typedByScript = true;
    typeTime(box, `${twoDigits(Math.min(Number(entry.hour), HOUR_LIMIT))}:${twoDigits(minute)}`);
  };

  const hourDigit = (digit, time) => {
    if (time - entry.at > TYPE_AHEAD_MS) entry.hour = "";
    entry.hour += digit;
    entry.at = time;
    if (hourDone()) {
      entry.minute = "";
      box.classList.add("time-minute-entry");
    }
  };

  const minuteKey = (event) => {
    const digit = typedDigit(event);
    if (digit !== null) {
      if (event.timeStamp - entry.at > TYPE_AHEAD_MS || entry.minute.length === 2) entry.minute = "";
      entry.minute += digit;
      entry.at = event.timeStamp;
      typeMinute(Math.min(Number(entry.minute), MINUTE_LIMIT));
    } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
      const up = event.key === "ArrowUp";
      const current = entry.minuteValue;
      entry.minute = "";
      typeMinute(current === null ? (up ? 0 : MINUTE_LIMIT) : (current + (up ? 1 : MINUTE_LIMIT)) % (MINUTE_LIMIT + 1));
    } else if (event.key === "Backspace" || event.key === "Delete") {
      // The hour field has the engine's caret, and a box cannot be given
      // half a time: the whole time goes, as emptying the minute would
      // store no time either.
      endEntry();
      typedByScript = true;
      typeTime(box, "");
    } else {
      endEntry();
      return;
    }
    event.preventDefault();
  };

  box.addEventListener("keydown", (event) => {
    // The engine changes a field without telling the page while the time
    // is incomplete; its state is read once the key has been handled.
    setTimeout(() => showTimeState(box));
    if (entry !== null && entry.minute !== null) {
      minuteKey(event);
      return;
    }
    const digit = typedDigit(event);
    if (digit === null) {
      endEntry();
    } else if (entry !== null) {
      hourDigit(digit, event.timeStamp);
    } else if (box.value === "" && !box.validity.badInput) {
      // An empty box is typed from its hour, wherever the click left the
      // caret; focusing the box puts it there.
      box.focus();
      entry = { hour: "", minute: null, minuteValue: null, at: event.timeStamp };
      hourDigit(digit, event.timeStamp);
    } else if (box.value !== "") {
      // A time is shown: the digit's effect tells which field has the caret.
      const before = box.value;
      setTimeout(() => {
        if (entry === null && box.value.slice(0, 2) !== before.slice(0, 2) && box.value.slice(3) === before.slice(3)) {
          entry = { hour: "", minute: null, minuteValue: null, at: 0 };
          hourDigit(digit, event.timeStamp);
        }
      });
    }
  });
  box.addEventListener("input", () => showTimeState(box));
  box.addEventListener("change", () => (committed = true));
  box.addEventListener("mousedown", endEntry);
  box.addEventListener("focus", () => {
    typedByScript = false;
    committed = false;
  });
  box.addEventListener("blur", () => {
    endEntry();
    // Moving between the box's own fields is no leaving.
    setTimeout(() => {
      if (document.activeElement === box) return;
      if (typedByScript && !committed) box.dispatchEvent(new Event("change", { bubbles: true }));
      if (!box.validity.badInput) return;
      const stored = storedTimes.get(box) ?? "";
      // Half a time is the value "" already, and setting a box to the value
      // it has would leave the engine's fields as they are.
      box.value = stored === "" ? "00:00" : "";
      box.value = stored;
      showTimeState(box);
    });
  });
}

function relImage() {
  const button = document.querySelector(".app-btn");
  button.addEventListener("click", async () => {
    const chosen = await openDialog({
      multiple: true,
      directory: false,
      recursive: true,
      filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }],
    });
    if (chosen === null) return;
    await addImage(Array.isArray(chosen) ? chosen : [chosen]);
  });
}

function initDD() {
  const list = imageList();
  list.addEventListener("dragover", (event) => {
    event.preventDefault();
    list.classList.add("dragover");
  });
  list.addEventListener("dragleave", (event) => {
    event.preventDefault();
    list.classList.remove("dragover");
  });
  appWindow.onFileDrop((event) => {
    const payload = event.payload;
    if (payload.type === "hover") {
      list.classList.add("dragover");
    } else if (payload.type === "cancel") {
      list.classList.remove("dragover");
    } else if (payload.type === "drop") {
      list.classList.remove("dragover");
      if (!Array.isArray(payload.paths) || payload.paths.length === 0) return;
      addImage(payload.paths);
    }
  });
}

async function addImage(paths) {
  const targets = await invoke("add_file_targets", { paths });
  for (const entry of targets) {
    const pagePath = toPagePath(entry);
    if (!thumbnailShowing(pagePath)) appendThumbnail(pagePath);
  }
}

function renderThumbnails(paths) {
  imageList().replaceChildren();
  for (const path of paths) appendThumbnail(path);
}

// Thumbnails are shown 120 pixels wide and asked for at that width in device
// pixels: sharp on a high-density display, and the program decodes no more
// than that of a wallpaper that may be 4K. The program takes 16 to 1024.
const THUMBNAIL_WIDTH = 120;

function thumbnailPixels() {
  const ratio = Number.isFinite(window.devicePixelRatio) && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  return Math.min(1024, Math.max(16, Math.round(THUMBNAIL_WIDTH * ratio)));
}

function appendThumbnail(path) {
  const img = document.createElement("img");
  img.src = localFileUrl(path, thumbnailPixels());
  img.width = THUMBNAIL_WIDTH;
  img.style.margin = "4px";
  img.dataset.path = toPagePath(path);
  img.classList.add("fade-in");
  imageList().append(img);
  // The transparent start has to be computed once, or dropping the class in
  // the next frame would show the thumbnail at once instead of fading it in.
  void getComputedStyle(img).opacity;
  requestAnimationFrame(() => img.classList.remove("fade-in"));
  img.addEventListener("dblclick", () => removeThumbnail(img, path));
}

// Puts a thumbnail whose removal did not happen back where it was, fading in.
function restoreThumbnail(img, list, nextSibling) {
  if (list === null || img.isConnected || thumbnailShowing(img.dataset.path)) return;
  if (nextSibling !== null && nextSibling.parentNode === list) {
    list.insertBefore(img, nextSibling);
  } else {
    list.append(img);
  }
  void getComputedStyle(img).opacity;
  img.classList.remove("fade-out");
}

// The fade-out is 0.3 s. Should no transition run (a thumbnail still
// transparent from its fade-in, or a web view that is not drawing), the
// removal goes ahead after this long all the same.
const FADE_OUT_LIMIT_MS = 500;

function removeThumbnail(img, path) {
  // A second double click while it fades would send the removal twice.
  if (img.classList.contains("fade-out")) return;
  img.classList.remove("fade-in");
  img.classList.add("fade-out");
  let finished = false;
  const finish = async () => {
    if (finished) return;
    finished = true;
    clearTimeout(limit);
    img.removeEventListener("transitionend", finish);
    const list = img.parentNode;
    const nextSibling = img.nextSibling;
    img.remove();
    const nativePath = toNativePath(path);
    let remaining;
    try {
      remaining = await invoke("remove_file_target", { path: nativePath });
    } catch (error) {
      restoreThumbnail(img, list, nextSibling);
      throw error;
    }
    const pagePath = toPagePath(nativePath);
    if (Array.isArray(remaining) && remaining.some((entry) => toPagePath(String(entry)) === pagePath)) {
      restoreThumbnail(img, list, nextSibling);
    }
  };
  const limit = setTimeout(finish, FADE_OUT_LIMIT_MS);
  img.addEventListener("transitionend", finish, { once: true });
}

document.addEventListener("DOMContentLoaded", () => {
  loadConfig();
  relImage();
  initDD();
  setupAutoSave();
  for (const name of ["startTime", "endTime"]) {
    const box = control("input", name);
    setupTimeBox(box);
    showTimeState(box);
  }
});

document.addEventListener("contextmenu", (event) => {
  event.preventDefault();
  event.stopPropagation();
});

// The page's own text cannot be selected; text in the boxes can, or Ctrl+A
// before typing would add to what is there instead of replacing it.
function editable(node) {
  const element = node instanceof Element ? node : node?.parentElement;
  return element instanceof Element && (element.isContentEditable || element.closest("input, textarea") !== null);
}

document.addEventListener("selectstart", (event) => {
  if (editable(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
});

// F5 and Ctrl+r would reload the page, F7 turns on caret browsing. The key
// is compared exactly, so Ctrl+R (Shift or Caps Lock) is let through.
document.addEventListener("keydown", (event) => {
  if (event.key === "F5" || event.key === "F7" || (event.key === "r" && event.ctrlKey)) {
    event.preventDefault();
    event.stopPropagation();
  }
});
