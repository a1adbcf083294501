// Debian's Chromium, driven through playwright-core, as every browser test starts it.
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
// Without the background-networking flags Chromium keeps trying hosts that a closed network
// refuses.
export const CHROMIUM_ARGS = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

export function launchChromium() {
    return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

/**
 * Loads `url` in a fresh context of `browser`; resolves { page, context, security } where
 * security is what DevTools reports for the connection of the page itself.
 */
export async function openWithSecurityDetails(browser, url) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const devtools = await context.newCDPSession(page);
    await devtools.send('Network.enable');
    let security;
    devtools.on('Network.responseReceived', ({ response }) => {
        if (response.url === url) security = response.securityDetails;
    });
    await page.goto(url);
    return { page, context, security };
}
