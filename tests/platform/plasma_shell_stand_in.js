// A stand-in for KDE Plasma's shell on a session bus of a test's own, for
// machines where the real shell cannot run. It owns org.kde.plasmashell and
// runs every script sent to evaluateScript as Plasma's scripting interface
// documents it: desktops() gives the desktop containments, each with
// wallpaperPlugin, currentConfigGroup, readConfig(key, default) and
// writeConfig(key, value); print() adds to the text the call answers; a
// script that throws is answered with a Failed error carrying the message.
//
//   gjs plasma_shell_stand_in.js STATE
//
// STATE is a JSON file the test writes first and reads afterwards:
// {"desktops": [{"wallpaperPlugin": "...", "config": {"A/B/C": {"key": "value"}}}]}
// It prints "ready" once it owns the name.

const { Gio, GLib } = imports.gi;

const statePath = ARGV[0];

function load() {
    const [, bytes] = GLib.file_get_contents(statePath);
    return JSON.parse(new TextDecoder().decode(bytes));
}

function save(state) {
    GLib.file_set_contents(statePath, JSON.stringify(state, null, 2));
}

function desktopObject(desktop) {
    let group = [];
    return {
        get wallpaperPlugin() { return desktop.wallpaperPlugin; },
        set wallpaperPlugin(plugin) { desktop.wallpaperPlugin = String(plugin); },
        get currentConfigGroup() { return group.slice(); },
        set currentConfigGroup(path) { group = Array.from(path, String); },
        readConfig(key, fallback) {
            const values = desktop.config[group.join('/')] || {};
            return key in values ? values[key] : fallback;
        },
        writeConfig(key, value) {
            const name = group.join('/');
            desktop.config[name] = desktop.config[name] || {};
            desktop.config[name][key] = value;
        },
        reloadConfig() {},
    };
}

function evaluate(script) {
    const state = load();
    let printed = '';
    const desktops = () => state.desktops.map(desktopObject);
    const print = (text) => { printed += String(text); };
    new Function('desktops', 'print', script)(desktops, print);
    save(state);
    return printed;
}

const shellInterface = `
<node>
  <interface name="org.kde.PlasmaShell">
    <method name="evaluateScript">
      <arg type="s" name="script" direction="in"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>`;

const shell = Gio.DBusExportedObject.wrapJSObject(shellInterface, {
    evaluateScriptAsync([script], invocation) {
        try {
            invocation.return_value(new GLib.Variant('(s)', [evaluate(script)]));
        } catch (e) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
        }
    },
});

const loop = new GLib.MainLoop(null, false);
Gio.bus_own_name(Gio.BusType.SESSION, 'org.kde.plasmashell', Gio.BusNameOwnerFlags.NONE,
    (connection) => shell.export(connection, '/PlasmaShell'),
    () => { print('ready'); },
    () => loop.quit());
loop.run();
