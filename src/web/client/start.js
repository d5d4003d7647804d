  if (probing) {
    probe.init(stageView);
    player.observe(probe);
    Object.defineProperty(window, '__pravioProbe', { value: probe, configurable: true });
  }
  app.start();
})();
