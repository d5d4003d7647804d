  if (probing) {
    Object.defineProperty(window, '__pravioProbe', { value: probe, configurable: true });
  }
  app.start();
})();
