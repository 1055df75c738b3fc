import { describe, expect, it } from 'vitest';
import { targetLine } from './targets';

describe('targetLine', () => {
  const base = { taskId: 't', targetPresent: false, foundAt: null, error: '备份磁盘未连接或不是此任务的磁盘: /mnt/b' };
  it.each([
    ['no status yet', undefined, null],
    ['the disk is there', { ...base, targetPresent: true, error: null }, null],
    // A task not yet tied to a disk whose folder is missing is made by its run.
    ['an untied task without its folder', { ...base, error: null }, null],
    ['the disk is away', base, '备份磁盘未连接'],
    ['the disk is mounted elsewhere', { ...base, foundAt: '/media/u/D/b' }, '备份磁盘未连接，该磁盘现在挂载于 /media/u/D/b'],
  ])('%s', (_label, status, line) => {
    expect(targetLine(status)).toBe(line);
  });
});
