(() => {
  const send = window.fetch.bind(window);
  const source = new window.EventSource('/__harness/events');
  let deliver = null;
  const ready = new Promise((resolve) => source.addEventListener('open', () => resolve(), { once: true }));
  source.addEventListener('message', (e) => { if (deliver) deliver(e.data); });
  return {
    post: (text) => send('/__harness/ipc', {
      method: 'POST', body: text, headers: { 'content-type': 'application/json' },
    }).then((r) => r.text()),
    ready,
    attach: (fn) => { deliver = fn; },
  };
})()
