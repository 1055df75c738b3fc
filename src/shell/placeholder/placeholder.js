// A minimal page that lists the tasks through the host, shown until the
// full page is built into the program.
(() => {
  'use strict';
  const host = window.__VELLUM_HOST__;
  const status = document.getElementById('status');
  const error = document.getElementById('error');
  if (!host) {
    error.textContent = 'no host';
    return;
  }

  function render(config) {
    const list = document.getElementById('tasks');
    list.replaceChildren();
    for (const task of config.tasks) {
      const item = document.createElement('li');
      const name = document.createElement('div');
      name.textContent = task.name + (task.enabled ? '' : '（已停用）');
      const target = document.createElement('div');
      target.className = 'target';
      target.textContent = '→ ' + task.targetDir;
      item.append(name, target);
      list.append(item);
    }
    status.textContent = config.tasks.length === 0 ? '还没有备份任务' : '共 ' + config.tasks.length + ' 个任务';
  }

  function reload() {
    host.invoke('get_config').then(render, (text) => {
      error.textContent = text;
    });
  }

  host.listen('schedule-due', (due) => {
    host.notification.send({ title: '定时备份提醒', body: '任务「' + due.taskName + '」已到执行时间' });
  });
  reload();
})();
