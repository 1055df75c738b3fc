import { describe, expect, it } from 'vitest';
import { BATTERY_WAIT, batteryLine } from './power';

describe('batteryLine', () => {
  it('shows only on enabled scheduled tasks while runs wait for mains', () => {
    const schedule = { kind: 'daily' };
    expect(batteryLine(true, { enabled: true, schedule })).toBe(BATTERY_WAIT);
    expect(batteryLine(false, { enabled: true, schedule })).toBeNull();
    expect(batteryLine(true, { enabled: false, schedule })).toBeNull();
    expect(batteryLine(true, { enabled: true, schedule: null })).toBeNull();
  });
});
