// Tabs of the settings page: links carry data-tab-list, panes carry
// data-tab-pane with the same name. Set up once everything has loaded.
window.addEventListener("load", function () {
  "use strict";

  const links = document.querySelectorAll("[data-tab-list]");
  const panes = document.querySelectorAll("[data-tab-pane]");
  // The navigation overlay appears only once the narrow layout's toggler
  // has been used, so it is looked for at each click until found.
  let overlay = null;

  // Through the style object: the page's policy refuses style attributes,
  // not styles set from script.
  panes.forEach(function (pane) {
    if (!(pane.getAttribute("class") || "").includes("active")) pane.style.display = "none";
  });

  links.forEach(function (link) {
    link.addEventListener("click", function (event) {
      // The links lead nowhere; following a javascript: address would only
      // be refused by the page's policy.
      event.preventDefault();
      const clicked = event.target;
      links.forEach(function (other) {
        other.classList.remove("active");
      });
      clicked.classList.add("active");

      const name = clicked.getAttribute("data-tab-list");
      panes.forEach(function (pane) {
        pane.style.display = pane.getAttribute("data-tab-pane") === name ? "block" : "none";
      });

      if (overlay === null) overlay = document.querySelector(".app-navbar-overlay");
      if (overlay !== null) overlay.click();
    });
  });
});
