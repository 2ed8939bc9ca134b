// A first page for the shell: shows the stored settings, adds images through
// the open-file dialog or a drop on the window, and lists them as
// thumbnails served by the shell's local-file scheme.

const shell = window.kelvane;
const settingsList = document.querySelector(".settings");
const statusLine = document.querySelector(".status");
const imageList = document.querySelector(".imagelist");
const addButton = document.querySelector(".add-images");

const imageFilter = { name: "Images", extensions: ["jpg", "jpeg", "png", "bmp", "gif", "webp"] };

function showError(error) {
  statusLine.textContent = typeof error === "string" ? error : String(error);
}

function showSettings(config) {
  settingsList.replaceChildren();
  for (const [key, value] of Object.entries(config)) {
    const term = document.createElement("dt");
    term.textContent = key;
    const description = document.createElement("dd");
    description.textContent = JSON.stringify(value);
    settingsList.append(term, description);
  }
}

function showImages(paths) {
  imageList.replaceChildren();
  for (const path of paths) {
    const image = document.createElement("img");
    image.src = shell.localFileUrl(path);
    image.alt = path;
    image.title = path;
    image.dataset.path = path;
    imageList.append(image);
  }
}

async function addImages(paths) {
  if (paths.length === 0) return;
  try {
    showImages(await shell.invoke("add_file_targets", { paths }));
    statusLine.textContent = "";
  } catch (error) {
    showError(error);
  }
}

async function start() {
  if (!shell) {
    showError("This page runs inside Kelvane only.");
    return;
  }
  addButton.addEventListener("click", async () => {
    try {
      const chosen = await shell.openDialog({ multiple: true, directory: false, filters: [imageFilter] });
      if (chosen !== null) await addImages(Array.isArray(chosen) ? chosen : [chosen]);
    } catch (error) {
      showError(error);
    }
  });
  shell.onFileDrop((event) => {
    if (event.payload.type === "drop") addImages(event.payload.paths);
  });
  try {
    const config = await shell.invoke("load_config_for_frontend", {});
    showSettings(config);
    showImages(config.fileTargets);
  } catch (error) {
    showError(error);
  }
}

start();
