// Builds the browser extension from extension/ with esbuild (node_modules):
//
//   <out>/chromium/         unpacked, for Chromium and Chrome (background service worker,
//                           an offscreen document for the Markdown conversion)
//   <out>/firefox/          unpacked, for Firefox (background page)
//   <out>/chromium-test/    the Chromium build with host access to every page, so tests can
//                           capture without a user's click granting it
//   <out>/mosslet-chromium.zip, <out>/mosslet-firefox.zip
//
//   node extension/build.mjs [--out DIR]        (default: build/extension)
//
// A file is written only when its content changed, and a zip only when a file of its folder
// did (or it is missing), so a build with nothing changed touches nothing. Zips are made by
// `cmake -E tar --format=zip` ($CMAKE or cmake on the PATH).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = join(HERE, '..');
const SRC = join(HERE, 'src');
const ICON_SIZES = [16, 32, 48, 128];
const GECKO_ID = 'browser-extension@mosslet.md';
// The first versions that know every key of the manifest (data_collection_permissions the
// last); Debian's firefox-esr is newer.
const FIREFOX_MIN = '140.0';
const FIREFOX_ANDROID_MIN = '142.0';

const SCRIPTS = {
  'background.js': 'background/main.js',
  'collect.js': 'page/collect.js',
  'popup.js': 'ui/popup.js',
  'options.js': 'ui/options.js',
  'offscreen.js': 'convert/offscreen.js',
};
const PAGES = ['ui/popup.html', 'ui/popup.css', 'ui/options.html', 'ui/offscreen.html'];

async function bundle(entry) {
  const result = await esbuild.build({
    entryPoints: [join(SRC, entry)],
    bundle: true,
    write: false,
    format: 'iife',
    target: ['chrome110', 'firefox140'],
    charset: 'utf8',
    legalComments: 'inline',
    logLevel: 'silent',
  });
  return result.outputFiles[0].contents;
}

function manifests() {
  const base = JSON.parse(readFileSync(join(HERE, 'manifest.json'), 'utf8'));
  const chromium = structuredClone(base);
  const firefox = structuredClone(base);
  firefox.background = { scripts: ['background.js'] };
  firefox.permissions = firefox.permissions.filter((p) => p !== 'offscreen');
  firefox.browser_specific_settings = {
    gecko: { id: GECKO_ID, strict_min_version: FIREFOX_MIN, data_collection_permissions: { required: ['none'] } },
    gecko_android: { strict_min_version: FIREFOX_ANDROID_MIN },
  };
  const test = structuredClone(chromium);
  test.host_permissions = [...test.host_permissions, '<all_urls>'];
  return { chromium, firefox, 'chromium-test': test };
}

function localeFiles() {
  const files = {};
  const dir = join(HERE, '_locales');
  for (const locale of readdirSync(dir)) {
    files[`_locales/${locale}/messages.json`] = readFileSync(join(dir, locale, 'messages.json'));
  }
  return files;
}

function iconFiles() {
  const files = {};
  for (const size of ICON_SIZES) {
    files[`icons/${size}.png`] = readFileSync(join(ROOT, 'packaging', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'mosslet.png'));
  }
  return files;
}

function writeIfChanged(file, bytes) {
  const data = Buffer.from(bytes);
  if (existsSync(file) && readFileSync(file).equals(data)) return false;
  mkdirSync(dirname(file), { recursive: true });
  const temporary = `${file}.tmp-${process.pid}`;
  writeFileSync(temporary, data);
  renameSync(temporary, file);
  return true;
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...filesUnder(path));
    else out.push(path);
  }
  return out;
}

// Writes the folder's files; removes what is no longer part of it. True when anything changed.
function writeFolder(dir, files) {
  let changed = false;
  for (const [name, bytes] of Object.entries(files)) changed = writeIfChanged(join(dir, name), bytes) || changed;
  for (const path of filesUnder(dir)) {
    if (!(relative(dir, path).split('\\').join('/') in files)) {
      rmSync(path);
      changed = true;
    }
  }
  return changed;
}

function zipFolder(dir, zip) {
  const names = filesUnder(dir).map((path) => relative(dir, path)).sort();
  const temporary = `${zip}.tmp-${process.pid}.zip`;
  execFileSync(process.env.CMAKE || 'cmake', ['-E', 'tar', 'cf', temporary, '--format=zip', ...names], { cwd: dir, stdio: 'inherit' });
  renameSync(temporary, zip);
}

async function main(args) {
  const at = args.indexOf('--out');
  const out = at >= 0 ? args[at + 1] : join(ROOT, 'build', 'extension');
  if (!out) throw new Error('--out needs a folder');
  const scripts = {};
  for (const [name, entry] of Object.entries(SCRIPTS)) scripts[name] = await bundle(entry);
  const pages = {};
  for (const page of PAGES) pages[page.replace(/^ui\//, '')] = readFileSync(join(SRC, page));
  const shared = { ...localeFiles(), ...iconFiles() };
  for (const [flavour, manifest] of Object.entries(manifests())) {
    const files = { ...shared, ...scripts, ...pages, 'manifest.json': `${JSON.stringify(manifest, null, 2)}\n` };
    if (flavour === 'firefox') {
      delete files['offscreen.js'];
      delete files['offscreen.html'];
    }
    const dir = join(out, flavour);
    const changed = writeFolder(dir, files);
    if (changed) console.log(`Browser extension written: ${dir}`);
    if (flavour === 'chromium-test') continue;
    const zip = join(out, `mosslet-${flavour}.zip`);
    if (changed || !existsSync(zip)) {
      zipFolder(dir, zip);
      console.log(`Browser extension packed: ${zip}`);
    }
  }
}

main(process.argv.slice(2)).catch((err) => {
  console.error(`extension/build.mjs: ${err.message || err}`);
  process.exitCode = 1;
});
