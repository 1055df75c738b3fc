import { describe, expect, it } from 'vitest';
import { expandHome, homeFromDataDir, isWindowsHost, splitMiddle, targetExample } from './paths';

describe('splitMiddle', () => {
  it.each([
    // The tail is the longest end within 22 columns that starts at a separator.
    ['/media/hdd/a/very/long/target/path/that/keeps/going/and/going', '/media/hdd/a/very/long/target/path/that', '/keeps/going/and/going'],
    ['D:\\Backup\\Work\\2026\\Quarterly reports\\final', 'D:\\Backup\\Work\\2026\\Quarterly reports', '\\final'],
    // Short texts are all tail: nothing to cut.
    ['/srv/projects', '', '/srv/projects'],
    ['桌面', '', '桌面'],
    // A last name longer than the tail is cut inside it, from its end.
    ['/data/' + 'x'.repeat(30), '/data/xxxxxxxx', 'x'.repeat(22)],
    // A trailing separator does not become the whole tail.
    ['/home/me/Work/Documents/Projects/2026/', '/home/me/Work/Documents', '/Projects/2026/'],
  ])('%s', (text, head, tail) => {
    const parts = splitMiddle(text);
    expect(parts).toEqual({ head, tail });
    expect(parts.head + parts.tail).toBe(text);
  });

  it('counts Chinese characters as two columns and never splits a surrogate pair', () => {
    const { head, tail } = splitMiddle('/home/me/文档/工作/季度报告/二零二六年');
    expect(tail).toBe('/季度报告/二零二六年');
    expect(head).toBe('/home/me/文档/工作');
    const emoji = splitMiddle('/a/' + '😀'.repeat(12), 4);
    expect(emoji.tail).toBe('😀'.repeat(2));
    expect(emoji.head + emoji.tail).toBe('/a/' + '😀'.repeat(12));
  });
});

describe('home folder', () => {
  it.each([
    ['/home/me/.local/share/Vellum Backup', '/home/me'],
    ['/var/users/me/.local/share/Vellum Backup', '/var/users/me'],
    ['/home/me/Apps/vellum/data', '/home/me'],
    ['/root/vellum/data', '/root'],
    ['/opt/vellum/data', null],
    ['/tmp/vellum-page-x/data', null],
    ['/rootless/data', null],
    ['', null],
  ])('data folder %s gives %s', (dataDir, home) => {
    expect(homeFromDataDir(dataDir)).toBe(home);
  });

  it.each([
    ['~/backup', '/home/me', '/home/me/backup'],
    ['~', '/home/me', '/home/me'],
    ['~/', '/home/me/', '/home/me/'],
    ['~other/backup', '/home/me', '~other/backup'],
    ['/media/~/x', '/home/me', '/media/~/x'],
    ['~/backup', null, '~/backup'],
  ])('%s with home %s is %s', (path, home, expanded) => {
    expect(expandHome(path, home)).toBe(expanded);
  });
});

describe('target example', () => {
  it.each([
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120', true],
    ['', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
    ['MacIntel', 'Mozilla/5.0 (Macintosh)', false],
  ])('platform %j', (platform, userAgent, windows) => {
    expect(isWindowsHost(platform, userAgent)).toBe(windows);
    expect(targetExample(windows)).toBe(windows ? '例如 D:\\\\Backup' : '例如 /media/backup');
  });
});
