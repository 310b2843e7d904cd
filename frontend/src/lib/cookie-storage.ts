/** Keeps the hosted client's sign-in in cookies of the front-end origin, which the web view keeps between runs. */

const MAX_AGE = 60 * 60 * 24 * 400; // browsers cap cookie lifetimes at 400 days
// Browsers drop cookies over about 4 KB, and a stored session can be larger, so long values go in numbered parts.
const CHUNK = 3000;

function readCookies(): Map<string, string> {
  const cookies = new Map<string, string>();
  // pages are also rendered at build time, where there are no cookies to read or write
  if (typeof document === "undefined") return cookies;
  for (const pair of document.cookie.split(";")) {
    const at = pair.indexOf("=");
    if (at > 0) cookies.set(pair.slice(0, at).trim(), pair.slice(at + 1).trim());
  }
  return cookies;
}

const KEEP = `max-age=${MAX_AGE}`;
// a date in the past deletes a cookie everywhere, also where max-age=0 is not understood
const DROP = "expires=Thu, 01 Jan 1970 00:00:00 GMT";

function writeCookie(name: string, value: string, lifetime: string) {
  if (typeof document === "undefined") return;
  document.cookie = `${name}=${value}; path=/; SameSite=Lax; ${lifetime}`;
}

function partNames(cookies: Map<string, string>, key: string): string[] {
  const names: string[] = [];
  for (let i = 0; cookies.has(`${key}.${i}`); i++) names.push(`${key}.${i}`);
  return names;
}

export const cookieStorage = {
  getItem(key: string): string | null {
    const cookies = readCookies();
    const whole = cookies.get(key);
    const parts = whole === undefined ? partNames(cookies, key).map((name) => cookies.get(name)!) : [whole];
    return parts.length ? decodeURIComponent(parts.join("")) : null;
  },

  setItem(key: string, value: string): void {
    this.removeItem(key);
    const encoded = encodeURIComponent(value);
    if (encoded.length <= CHUNK) {
      writeCookie(key, encoded, KEEP);
      return;
    }
    for (let i = 0; i * CHUNK < encoded.length; i++) {
      writeCookie(`${key}.${i}`, encoded.slice(i * CHUNK, (i + 1) * CHUNK), KEEP);
    }
  },

  removeItem(key: string): void {
    const cookies = readCookies();
    for (const name of [key, ...partNames(cookies, key)]) {
      if (cookies.has(name)) writeCookie(name, "", DROP);
    }
  },
};
