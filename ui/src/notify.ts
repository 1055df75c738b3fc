import { notifyPermissionGranted, requestNotifyPermission, sendNotification } from './bridge';
import { dueNotice, guardNotification, lastCopiesNotification } from './format';
import type { ScheduleDue, ScrubSummary, TaskSummary } from './types';

async function notify(title: string, body: string): Promise<void> {
  let granted = await notifyPermissionGranted();
  if (!granted) granted = (await requestNotifyPermission()) === 'granted';
  if (!granted) return;
  await sendNotification(title, body);
}

export function notifyDue(due: ScheduleDue): Promise<void> {
  return notify('Vellum Backup 定时提醒', dueNotice(due));
}

// A scheduled run may finish with nobody looking at the window; a task the
// guard stopped waits for the user, so the desktop says so. While the window
// is hidden the desktop program itself alerts on every run that did not
// fully succeed (the guard's text first), so the page stays quiet then
// rather than telling the same thing twice.
// A run that gave up a deleted file's last copy for room succeeded, so the
// desktop program says nothing of it: the page tells it, hidden or not.
export async function notifyGuarded(summaries: TaskSummary[]): Promise<void> {
  const hidden = document.visibilityState === 'hidden';
  for (const s of summaries) {
    if ((s.lastCopiesRemoved ?? 0) > 0) {
      const { title, body } = lastCopiesNotification(s.taskName, s.lastCopiesRemoved ?? 0);
      await notify(title, body);
    }
    if (hidden || s.deletionGuard === null) continue;
    const { title, body } = guardNotification(s.taskName, s.deletionGuard);
    await notify(title, body);
  }
}

// Damage is found after the run's own result, when nobody may be looking:
// the desktop says so whether the window is shown or not.
export async function notifyScrubDamage(found: ScrubSummary): Promise<void> {
  if (found.problems.length === 0) return;
  await notify(`${found.taskName} · 校验发现问题`, found.problems[0]);
}
