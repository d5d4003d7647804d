  if (probing) {
    player.observer = probe;
    Object.defineProperty(window, '__pravioProbe', { value: probe, configurable: true });
  }
  app.start();
})();
