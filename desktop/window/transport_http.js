(() => {
  // Replies and events travel on different connections; a reply tells how many events were sent
  // to this page before it, and is held until they have arrived, so the order is the window's.
  const send = window.fetch.bind(window);
  const client = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const source = new window.EventSource('/__harness/events?client=' + client);
  let deliver = null;
  let received = 0;
  const waiting = [];
  const ready = new Promise((resolve) => source.addEventListener('open', () => resolve(), { once: true }));
  source.addEventListener('message', (e) => {
    received++;
    if (deliver) deliver(e.data);
    while (waiting.length && waiting[0].count <= received) waiting.shift().resolve();
  });
  const arrived = (count) =>
    count <= received ? Promise.resolve() : new Promise((resolve) => {
      waiting.push({ count, resolve });
      waiting.sort((a, b) => a.count - b.count);
    });
  return {
    post: (text) => ready.then(() => send('/__harness/ipc', {
      method: 'POST', body: text, headers: { 'content-type': 'application/json', 'x-korvane-client': client },
    })).then((r) => {
      const count = Number(r.headers.get('x-korvane-events') || 0);
      return r.text().then((body) => arrived(count).then(() => body));
    }),
    ready,
    attach: (fn) => { deliver = fn; },
  };
})()
