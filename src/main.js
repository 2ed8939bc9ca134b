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
  // Entries shown already are told apart once the thumbnails queued before
  // these are in: a file added a second time adds none.
  queueThumbnails(targets.map(toPagePath), true);
}

function renderThumbnails(paths) {
  jobs.length = 0;
  clearThumbnails();
  queueThumbnails(paths, false);
}

// ---- Thumbnails ----
// A list may hold a hundred thousand files and more. It is kept in blocks of
// whole rows: a block near the visible part of the list holds its
// thumbnails, one farther away only its height, so the elements, the files
// read and the pictures decoded follow the screen, not the length of the
// list. Entries are taken in a chunk at a time, so the page answers clicks
// and calls meanwhile.

// Every file target in list order, as { path }: the text its thumbnail is
// made from.
const entries = [];

// How many entries show each data-path: an answer is matched against the
// list with one look-up per entry. Compared by value, never through a
// selector built from a path: a name may hold quotes or backslashes. A count,
// since a stored list can name one file twice (both separator forms on
// Windows, or a config.json edited by hand).
const thumbnailsByPath = new Map();

function thumbnailShowing(pagePath) {
  return thumbnailsByPath.has(pagePath);
}

function countThumbnail(pagePath, change) {
  const count = (thumbnailsByPath.get(pagePath) ?? 0) + change;
  if (count > 0) thumbnailsByPath.set(pagePath, count);
  else thumbnailsByPath.delete(pagePath);
}

// The thumbnails made, by entry and back: only those of shown blocks, and of
// a removal still under way.
const thumbnailOfEntry = new Map();
const entryOfThumbnail = new WeakMap();

// Thumbnails are shown 120 pixels wide and asked for at that width in device
// pixels: sharp on a high-density display, and the program decodes no more
// than that of a wallpaper that may be 4K. The program takes 16 to 1024.
const THUMBNAIL_WIDTH = 120;
const THUMBNAIL_MARGIN = 4;
const THUMBNAIL_CELL = THUMBNAIL_WIDTH + 2 * THUMBNAIL_MARGIN;
// The room of a row not laid out yet: a 16:9 picture, as a thumbnail still
// loading holds (main.css).
const ROW_ESTIMATE = (THUMBNAIL_WIDTH * 9) / 16 + 2 * THUMBNAIL_MARGIN;

function thumbnailPixels() {
  const ratio = Number.isFinite(window.devicePixelRatio) && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  return Math.min(1024, Math.max(16, Math.round(THUMBNAIL_WIDTH * ratio)));
}

function makeThumbnail(entry, fading) {
  const img = document.createElement("img");
  // Before the source, which would otherwise be asked for at once.
  img.loading = "lazy";
  img.src = localFileUrl(entry.path, thumbnailPixels());
  img.width = THUMBNAIL_WIDTH;
  img.style.margin = `${THUMBNAIL_MARGIN}px`;
  img.dataset.path = toPagePath(entry.path);
  if (fading) img.className = "fade-in";
  img.setAttribute("aria-busy", "true");
  thumbnailOfEntry.set(entry, img);
  entryOfThumbnail.set(img, entry);
  return img;
}

// New thumbnails start transparent and fade in. The transparent start has to
// be computed once, or dropping the class in the next frame would show them
// at once; one read computes the style of the whole batch.
function fadeIn(batch) {
  if (batch.length === 0) return;
  void getComputedStyle(batch[0]).opacity;
  requestAnimationFrame(() => {
    for (const img of batch) img.classList.remove("fade-in");
  });
}

// ---- Blocks ----
// Each block holds `perBlock` entries, the last one what is left: a whole
// number of rows, so blocks laid one under the other show the rows one list
// would. A block is { element, index, shown, near, fresh, height }.
const blocks = [];
const blockOfElement = new WeakMap();
const BLOCK_ENTRIES = 120;
let perRow = 4;
let perBlock = blockSize(perRow);

function blockSize(rowLength) {
  return rowLength * Math.max(1, Math.round(BLOCK_ENTRIES / rowLength));
}

// Thumbnails per row at the list's inner width; none while the list is not
// laid out (its tab hidden).
function rowLength(innerWidth) {
  return innerWidth > 0 ? Math.max(1, Math.floor(innerWidth / THUMBNAIL_CELL + 1e-6)) : null;
}

function blockEnd(block) {
  return Math.min(entries.length, (block.index + 1) * perBlock);
}

function newBlock(index, shown) {
  const element = document.createElement("div");
  element.className = "thumbnail-block";
  // Fresh until first seen: a block first shown then fades in like the
  // entries made straight into a shown block.
  // `height` is what it measured when last hidden, over `heightRows` rows.
  const block = { element, index, shown, near: false, fresh: true, height: null, heightRows: 0 };
  blockOfElement.set(element, block);
  blocks.push(block);
  nearBlocks?.observe(element);
  blockSizes?.observe(element);
  return block;
}

function dropBlock(block) {
  nearBlocks?.unobserve(block.element);
  blockSizes?.unobserve(block.element);
  block.element.remove();
}

function blockRows(block) {
  return Math.ceil((blockEnd(block) - block.index * perBlock) / perRow);
}

// A block not shown keeps the height it had when last shown while it holds
// as many rows, or else the rows its entries would fill.
function keepRoom(block) {
  const rows = blockRows(block);
  const height = block.height !== null && block.heightRows === rows ? block.height : rows * ROW_ESTIMATE;
  block.element.style.height = `${height}px`;
}

// Makes a block's thumbnails match its entries, keeping the thumbnails made
// already (moved from a neighbour where the entries moved); a thumbnail that
// belongs elsewhere leaves. Gives those made anew.
function syncBlock(block, fading) {
  const made = [];
  const element = block.element;
  let child = element.firstElementChild;
  for (let at = block.index * perBlock, end = blockEnd(block); at < end; at++) {
    const entry = entries[at];
    if (child !== null && entryOfThumbnail.get(child) === entry) {
      child = child.nextElementSibling;
      continue;
    }
    let img = thumbnailOfEntry.get(entry);
    if (img === undefined) {
      img = makeThumbnail(entry, fading);
      made.push(img);
    }
    element.insertBefore(img, child);
  }
  while (child !== null) {
    const next = child.nextElementSibling;
    child.remove();
    child = next;
  }
  return made;
}

function showBlock(block, fading) {
  block.shown = true;
  block.element.style.height = "";
  return syncBlock(block, fading);
}

function hideBlock(block) {
  block.shown = false;
  block.height = block.element.getBoundingClientRect().height;
  block.heightRows = blockRows(block);
  for (const img of block.element.children) thumbnailOfEntry.delete(entryOfThumbnail.get(img));
  block.element.replaceChildren();
  keepRoom(block);
}

// Forgets the thumbnails that left the page.
function sweepThumbnails() {
  for (const [entry, img] of thumbnailOfEntry) if (!img.isConnected) thumbnailOfEntry.delete(entry);
}

// Puts the entries from `from` on into blocks: the last block takes what it
// has room for, new blocks the rest. Thumbnails made straight into a shown
// block fade in.
function placeEntries(from) {
  if (from >= entries.length) return;
  const list = imageList();
  if (blocks.length === 0) measureRows(list);
  const fragment = document.createDocumentFragment();
  const made = [];
  for (let index = Math.floor(from / perBlock); index * perBlock < entries.length; index++) {
    let block = blocks[index];
    if (block === undefined) {
      // The first block shows at once; a later one at once only after a
      // block seen near, otherwise once it is seen near itself.
      const before = blocks[index - 1];
      block = newBlock(index, before === undefined || (before.shown && before.near));
      fragment.append(block.element);
    }
    if (block.shown) made.push(...syncBlock(block, true));
    else keepRoom(block);
  }
  list.append(fragment);
  fadeIn(made);
}

// Takes a removed entry out of the list; gives where it was, or -1.
function removeEntry(entry) {
  const at = entries.indexOf(entry);
  if (at < 0) return -1;
  entries.splice(at, 1);
  countThumbnail(toPagePath(entry.path), -1);
  thumbnailOfEntry.delete(entry);
  reflowFrom(Math.floor(at / perBlock));
  return at;
}

function insertEntry(at, entry) {
  entries.splice(at, 0, entry);
  countThumbnail(toPagePath(entry.path), 1);
  reflowFrom(Math.floor(at / perBlock));
}

// After an entry came or went, every block from `index` on holds entries one
// place further or nearer.
function reflowFrom(index) {
  const needed = Math.ceil(entries.length / perBlock);
  while (blocks.length > needed) dropBlock(blocks.pop());
  for (let i = index; i < blocks.length; i++) {
    if (blocks[i].shown) syncBlock(blocks[i], false);
    else keepRoom(blocks[i]);
  }
  placeEntries(blocks.length * perBlock);
  // After the new blocks took theirs: a thumbnail moved into one is kept.
  sweepThumbnails();
}

// New blocks for a new row length, shown where shown blocks were; the
// thumbnails made are kept.
function reblock() {
  const shownEntries = new Set();
  for (const block of blocks) {
    if (block.shown) for (let at = block.index * perBlock, end = blockEnd(block); at < end; at++) shownEntries.add(at);
    dropBlock(block);
  }
  blocks.length = 0;
  perBlock = blockSize(perRow);
  const fragment = document.createDocumentFragment();
  for (let index = 0; index * perBlock < entries.length; index++) {
    const start = index * perBlock;
    const end = Math.min(entries.length, start + perBlock);
    let shown = false;
    for (let at = start; at < end && !shown; at++) shown = shownEntries.has(at);
    const block = newBlock(index, shown);
    block.fresh = false;
    if (shown) syncBlock(block, false);
    else keepRoom(block);
    fragment.append(block.element);
  }
  imageList().append(fragment);
  sweepThumbnails();
}

function measureRows(list) {
  const style = getComputedStyle(list);
  const inner = list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const length = rowLength(inner);
  if (length !== null && length !== perRow) {
    perRow = length;
    perBlock = blockSize(perRow);
  }
}

function clearThumbnails() {
  for (const block of blocks) dropBlock(block);
  blocks.length = 0;
  entries.length = 0;
  thumbnailsByPath.clear();
  thumbnailOfEntry.clear();
  imageList().replaceChildren();
}

// ---- Taking entries in ----
// Lists of paths still to be taken in, in order: { paths, at, onlyNew,
// skip }. `skip` holds the paths removed since the list was answered, which
// its later entries must not bring back.
const jobs = [];
let chunkScheduled = false;

// A chunk ends once it has taken this long, leaving the rest of a frame to
// the engine's own work and to whatever the user does.
const CHUNK_MS = 5;
// An added file's thumbnail appears with the answer, in the task that took
// the answer in, which is long already for a long list: the first chunk of
// an add is short. A list loaded waits for a task of its own.
const FIRST_CHUNK_MS = 2;

function queueThumbnails(paths, onlyNew) {
  jobs.push({ paths, at: 0, onlyNew, skip: new Set() });
  if (chunkScheduled) return;
  if (onlyNew) {
    takeChunk(FIRST_CHUNK_MS);
  } else {
    chunkScheduled = true;
    setTimeout(takeChunk, 0, CHUNK_MS);
  }
}

function takeChunk(budget) {
  chunkScheduled = false;
  const started = performance.now();
  const from = entries.length;
  while (jobs.length > 0 && performance.now() - started < budget) {
    const job = jobs[0];
    while (job.at < job.paths.length && performance.now() - started < budget) {
      const path = job.paths[job.at++];
      const pagePath = toPagePath(path);
      if ((job.onlyNew && thumbnailShowing(pagePath)) || job.skip.has(pagePath)) continue;
      entries.push({ path });
      countThumbnail(pagePath, 1);
    }
    if (job.at === job.paths.length) jobs.shift();
  }
  placeEntries(from);
  if (jobs.length > 0) {
    chunkScheduled = true;
    setTimeout(takeChunk, 0, CHUNK_MS);
  }
}

// ---- Seeing the list ----
let nearBlocks = null;
let blockSizes = null;

// Without the engine's own scroll anchoring, what is shown would move
// whenever something above it changes height: pictures loaded taller than
// the room kept for them, above all. The page keeps the first thumbnail in
// view where it was, as an engine with anchoring does.
const keepsScrollAnchor = CSS.supports("overflow-anchor", "auto");
let anchor = null;

function listShown() {
  return imageList().getClientRects().length > 0;
}

// Where an element is in the list's scrolled content: a scroll leaves it,
// a change of what is above it moves it.
function contentTop(element, scroller) {
  return element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
}

// The first thumbnail in view, or the first block in view while it holds
// none, and where it is.
function chooseAnchor(scroller) {
  anchor = null;
  if (keepsScrollAnchor || scroller === null || !listShown()) return;
  const viewTop = scroller.getBoundingClientRect().top;
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (blocks[middle].element.getBoundingClientRect().bottom <= viewTop) low = middle + 1;
    else high = middle;
  }
  if (low === blocks.length) return;
  let element = blocks[low].element;
  for (const img of element.children) {
    if (img.getBoundingClientRect().bottom > viewTop) {
      element = img;
      break;
    }
  }
  anchor = { element, top: contentTop(element, scroller) };
}

// Scrolls by as much as the anchor moved.
function keepAnchor(scroller) {
  if (anchor === null || !anchor.element.isConnected || !listShown()) return;
  const top = contentTop(anchor.element, scroller);
  const moved = top - anchor.top;
  if (Math.abs(moved) < 0.5) return;
  anchor.top = top;
  scroller.scrollTop += moved;
}

// The list's own thumbnail that an event reached, or null.
function thumbnailOf(event) {
  const img = event.target;
  return img instanceof HTMLImageElement && entryOfThumbnail.has(img) ? img : null;
}

function setupThumbnailList() {
  const list = imageList();
  const scroller = list.closest(".app-page-container");
  // Listeners for the whole list rather than for each thumbnail.
  list.addEventListener("dblclick", (event) => {
    const img = thumbnailOf(event);
    if (img !== null) removeThumbnail(img, img.dataset.path);
  });
  // Load and error do not bubble; the list sees them on their way down.
  const loaded = (event) => thumbnailOf(event)?.removeAttribute("aria-busy");
  list.addEventListener("load", loaded, true);
  list.addEventListener("error", loaded, true);

  // Blocks within a screen's height of the visible part are shown.
  nearBlocks = new IntersectionObserver(
    (seen) => {
      const made = [];
      for (const sight of seen) {
        const block = blockOfElement.get(sight.target);
        // A block of a hidden tab has no box: it stays as it is.
        if (block === undefined || !block.element.isConnected || sight.boundingClientRect.width === 0) continue;
        block.near = sight.isIntersecting;
        if (block.near && !block.shown) made.push(...showBlock(block, block.fresh));
        else if (!block.near && block.shown) hideBlock(block);
        block.fresh = false;
      }
      fadeIn(made);
      keepAnchor(scroller);
      chooseAnchor(scroller);
    },
    { root: scroller, rootMargin: "100% 0px" },
  );
  // The list's width sets the row length; a block's height, what is above
  // the anchor.
  blockSizes = new ResizeObserver((seen) => {
    const listSeen = seen.find((sight) => sight.target === list);
    const length = listSeen === undefined ? null : rowLength(listSeen.contentRect.width);
    if (length !== null && length !== perRow) {
      perRow = length;
      reblock();
    }
    keepAnchor(scroller);
  });
  blockSizes.observe(list);
  // What moved since the anchor was chosen is made up for first: a scroll
  // comes before the frame's observers.
  scroller?.addEventListener(
    "scroll",
    () => {
      keepAnchor(scroller);
      chooseAnchor(scroller);
    },
    { passive: true },
  );
}

// Puts a thumbnail whose removal did not happen back where it was, before
// the entry that followed it, fading in.
function restoreThumbnail(img, entry, following) {
  for (const job of jobs) job.skip.delete(img.dataset.path);
  if (thumbnailShowing(img.dataset.path)) return;
  const at = following === null ? -1 : entries.indexOf(following);
  thumbnailOfEntry.set(entry, img);
  insertEntry(at < 0 ? entries.length : at, entry);
  if (img.isConnected) void getComputedStyle(img).opacity;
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
    const entry = entryOfThumbnail.get(img);
    img.remove();
    const at = removeEntry(entry);
    // Lists still being taken in were answered before this removal.
    for (const job of jobs) job.skip.add(img.dataset.path);
    const following = at < 0 ? null : (entries[at] ?? null);
    const nativePath = toNativePath(path);
    let remaining;
    try {
      remaining = await invoke("remove_file_target", { path: nativePath });
    } catch (error) {
      restoreThumbnail(img, entry, following);
      throw error;
    }
    const pagePath = toPagePath(nativePath);
    if (Array.isArray(remaining) && remaining.some((target) => toPagePath(String(target)) === pagePath)) {
      restoreThumbnail(img, entry, following);
      return;
    }
    // A list answered between the fade's end and this answer names the file
    // still; the program has removed it since.
    for (const job of jobs) job.skip.add(pagePath);
    // The program removes every entry of the path: a list that named the
    // file twice shows it no more.
    if (thumbnailShowing(pagePath)) {
      for (const other of entries.filter((listed) => toPagePath(listed.path) === pagePath)) removeEntry(other);
    }
  };
  const limit = setTimeout(finish, FADE_OUT_LIMIT_MS);
  img.addEventListener("transitionend", finish, { once: true });
}

document.addEventListener("DOMContentLoaded", () => {
  loadConfig();
  relImage();
  initDD();
  setupThumbnailList();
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
