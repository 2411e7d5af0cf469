// Draws the PNG icons with headless Chromium:
//   app-icons/icon_32x32.png     the page icon, from icon_16x16.svg at 32 x 32
//   app-icons/icon_bw_48x48.png  the menu-bar template icon: black sprout on transparency, 48 x 48
//   packaging/icons/hicolor/NxN/apps/mosslet.png
//                                the application icon of the desktop's icon theme, from
//                                icon_16x16.svg at each size the theme has
// Run from the checkout after `npm ci`: node tools/make_app_icons.mjs
// The PNGs are committed; run this only after changing a design.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const icons = join(root, 'app-icons');
// The fixed sizes of the hicolor theme that launchers and task switchers ask for.
const THEME_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];

const TEMPLATE_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 32 32">
  <path d="M16 26V15.5" stroke="#000" stroke-width="2.4" stroke-linecap="round" fill="none"/>
  <path d="M15.6 17.6C9.4 17.6 6.6 13.8 7 8.8C12.2 8.8 15.6 11.8 15.6 17.6Z" fill="#000"/>
  <path d="M16.4 15C16.4 9.8 19.8 6.2 25.4 6.6C25.4 12.2 22 15 16.4 15Z" fill="#000"/>
  <path d="M7.5 27.2C10.5 25.6 13.2 25 16 25C18.8 25 21.5 25.6 24.5 27.2" stroke="#000" stroke-width="2" stroke-linecap="round" fill="none"/>
</svg>`;

async function draw(page, svg, size, file) {
  await page.setViewportSize({ width: size, height: size });
  const url = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
  await page.setContent(`<style>html,body{margin:0;background:transparent}</style>
    <img src="${url}" width="${size}" height="${size}" style="display:block">`);
  await page.waitForFunction(() => document.images[0].complete);
  writeFileSync(file, await page.screenshot({ omitBackground: true }));
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  const appIcon = readFileSync(join(icons, 'icon_16x16.svg'), 'utf8');
  await draw(page, appIcon, 32, join(icons, 'icon_32x32.png'));
  await draw(page, TEMPLATE_SVG, 48, join(icons, 'icon_bw_48x48.png'));
  for (const size of THEME_SIZES) {
    const dir = join(root, 'packaging', 'icons', 'hicolor', `${size}x${size}`, 'apps');
    mkdirSync(dir, { recursive: true });
    await draw(page, appIcon, size, join(dir, 'mosslet.png'));
  }
} finally {
  await browser.close();
}
