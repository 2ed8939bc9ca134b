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

// Compared by value, never through a selector built from a path: a name may
// hold quotes or backslashes.
function thumbnailShowing(pagePath) {
  for (const img of document.querySelectorAll("img[data-path]")) {
    if (img.dataset.path === pagePath) return true;
  }
  return false;
}

async function loadConfig() {
  const cfg = await invoke("load_config_for_frontend", {});
  if (cfg === null || typeof cfg !== "object" || Array.isArray(cfg)) return;

  control("input", "interval").value = String(cfg.interval ?? 60);
  control("input", "random").checked = cfg.random !== false;
  control("input", "startTime").value = cfg.startDt ?? "";
  control("input", "endTime").value = cfg.endDt ?? "";
  control("select", "week").value =
    Array.isArray(cfg.weekly) && cfg.weekly.length > 0 ? String(cfg.weekly[0]) : "";
  control("select", "day").value =
    Array.isArray(cfg.monthly) && cfg.monthly.length > 0 ? String(cfg.monthly[0]) : "";

  imageList().replaceChildren();
  renderThumbnails(Array.isArray(cfg.fileTargets) ? cfg.fileTargets : []);
  loadedRecord = true;
}

async function saveConfig() {
  if (!loadedRecord) return;
  const startDt = control("input", "startTime").value;
  const endDt = control("input", "endTime").value;
  const week = control("select", "week").value;
  const day = control("select", "day").value;
  const config = {
    interval: Number(control("input", "interval").value),
    random: control("input", "random").checked,
    startDt: startDt === "" ? null : startDt,
    endDt: endDt === "" ? null : endDt,
    weekly: week === "" ? null : [week],
    monthly: day === "" ? null : [Number(day)],
    defaultWallpaperPath: null,
    fileTargets: [],
  };
  await invoke("save_config", { config });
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
  for (const element of controls) {
    element.addEventListener("input", saveConfig);
    element.addEventListener("change", saveConfig);
  }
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
});

document.addEventListener("contextmenu", (event) => {
  event.preventDefault();
  event.stopPropagation();
});

document.addEventListener("selectstart", (event) => {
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
