// Path texts as the page shows and takes them.

// Columns a character takes in a proportional CJK font, roughly: East Asian
// wide characters count twice, so a tail of Chinese names is not twice as
// wide on screen as one of Latin names.
function columns(ch: string): number {
  const c = ch.codePointAt(0) ?? 0;
  const wide =
    (c >= 0x1100 && c <= 0x115f) ||
    (c >= 0x2e80 && c <= 0xa4cf) ||
    (c >= 0xac00 && c <= 0xd7a3) ||
    (c >= 0xf900 && c <= 0xfaff) ||
    (c >= 0xfe30 && c <= 0xfe4f) ||
    (c >= 0xff00 && c <= 0xff60) ||
    (c >= 0xffe0 && c <= 0xffe6) ||
    (c >= 0x1f300 && c <= 0x1faff) ||
    c >= 0x20000;
  return wide ? 2 : 1;
}

const TAIL_COLUMNS = 22;

/**
 * Splits a path for a line that is cut in the middle: the head may lose its
 * end to an ellipsis, the tail always stays. The tail is the end of the path
 * up to `tailColumns` wide, starting at a separator when one falls inside it,
 * so the last folder or file name shows whole.
 */
export function splitMiddle(text: string, tailColumns = TAIL_COLUMNS): { head: string; tail: string } {
  const chars = Array.from(text);
  let start = chars.length;
  let width = 0;
  while (start > 0 && width + columns(chars[start - 1]) <= tailColumns) {
    start -= 1;
    width += columns(chars[start]);
  }
  if (start === 0) return { head: '', tail: text };
  // A separator as the very last character would leave a tail of "/" alone.
  for (let i = start; i < chars.length - 1; i++) {
    if (chars[i] === '/' || chars[i] === '\\') {
      start = i;
      break;
    }
  }
  return { head: chars.slice(0, start).join(''), tail: chars.slice(start).join('') };
}

/**
 * The home folder, as far as the data folder gives it away: the core keeps
 * its data in $HOME/.local/share when the folder beside the executable cannot
 * be written, and a program beside which it can usually lives in the user's
 * own folder. Anything else gives no home, and "~" is then left to the core,
 * which refuses it as a relative path.
 */
export function homeFromDataDir(dataDir: string): string | null {
  const xdg = /^(\/.+?)\/\.local\/share\/Vellum Backup\/?$/.exec(dataDir);
  if (xdg) return xdg[1];
  const home = /^\/home\/[^/]+(?=\/|$)/.exec(dataDir);
  if (home) return home[0];
  if (/^\/root(\/|$)/.test(dataDir)) return '/root';
  return null;
}

/** "~" and "~/…" as a shell would read them; other texts stay as typed. */
export function expandHome(path: string, home: string | null): string {
  if (home === null) return path;
  const base = home.replace(/\/+$/, '');
  if (path === '~') return base === '' ? '/' : base;
  if (path.startsWith('~/')) return base + path.slice(1);
  return path;
}

export function isWindowsHost(platform: string, userAgent: string): boolean {
  return /^win/i.test(platform) || /windows/i.test(userAgent);
}

export function targetExample(windows: boolean): string {
  return windows ? '例如 D:\\\\Backup' : '例如 /media/backup';
}
