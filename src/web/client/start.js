  // ---------------------------------------------------------------- the start

  // The parts meet here and nowhere else: the pages get the player and input with the stage view, and
  // under ?probe=1 the probe watches the same view and the pictures the player shows.
  if (probing) {
    probe.init(stageView);
    player.observe(probe);
    Object.defineProperty(window, '__pravioProbe', { value: probe, configurable: true });
  }
  app.start({ player, input, stage: stageView });
})();
