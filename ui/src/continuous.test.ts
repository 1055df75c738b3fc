import { describe, expect, it } from 'vitest';
import { continuousLine } from './continuous';

describe('continuousLine', () => {
  const base = {
    taskId: 't',
    watching: true,
    pending: 0,
    lastBackupAt: '2026-12-18T12:03:41+08:00',
    watchLimit: null,
    error: null,
  };
  const local = new Date(base.lastBackupAt).toLocaleTimeString('zh-CN', { hour12: false });
  it.each([
    ['not watched', undefined, null],
    ['watching, nothing backed up yet', { ...base, lastBackupAt: null }, '实时保护中'],
    ['watching after a backup', base, `实时保护中 · 最近备份 ${local}`],
    ['changes waiting', { ...base, pending: 3 }, `实时保护中 · 最近备份 ${local} · 待备份 3 项`],
    ['too many folders', { ...base, watching: false, watchLimit: 8192 }, '实时备份不可用：目录过多（系统监视上限 8192）'],
    ['another reason', { ...base, watching: false, error: '实时备份只适用于文件夹' }, '实时备份只适用于文件夹'],
  ])('%s', (_label, status, line) => {
    expect(continuousLine(status)).toBe(line);
  });
});
