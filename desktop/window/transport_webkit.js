(() => {
  const handler = window.webkit.messageHandlers.korvane;
  const post = handler.postMessage.bind(handler);
  return { post: (text) => post(text), ready: Promise.resolve(), attach: () => {} };
})()
