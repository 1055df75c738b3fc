// The link `vellum-backup serve` prints carries its token in the fragment,
// which no request ever sends. This page hands it to the server once, in a
// header, for a cookie that scripts cannot read, takes it out of the
// address bar and history, and loads the page itself.
(() => {
  'use strict';
  const match = /^#t=([0-9a-f]{64})$/.exec(window.location.hash);
  history.replaceState(null, '', window.location.pathname);
  function show(text) {
    const put = () => {
      document.getElementById('status').textContent = text;
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', put);
    else put();
  }
  const refused = '此链接无效或已过期：请打开 vellum-backup serve 本次启动时给出的地址。';
  if (!match) {
    show(refused);
    return;
  }
  fetch('/api/session', { method: 'POST', headers: { 'X-Vellum-Token': match[1] }, credentials: 'same-origin' })
    .then((response) => {
      if (response.ok) window.location.replace('/');
      else show(refused);
    })
    .catch((err) => show(String(err)));
})();
