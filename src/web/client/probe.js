  // ---------------------------------------------------------------- the latency probe

  // The probe sees the stage through the view it is given (stageView) and the pictures the player
  // shows it as its observer.
  class Probe {
    #stage = null;
    #waiter = null;
    #watch = null;
    #canvas = null;

    init(stage) {
      this.#stage = stage;
    }

    pointer(p) {
      const w = this.#waiter;
      if (w && Math.abs(p.x - w.x) <= 0.003 && Math.abs(p.y - w.y) <= 0.003) {
        this.#waiter = null;
        w.done(now() - w.t0);
      }
    }

    #pixels(picture, w = 192) {
      const h = Math.max(2, Math.round((picture.displayHeight * w) / picture.displayWidth));
      if (!this.#canvas || this.#canvas.width !== w || this.#canvas.height !== h) this.#canvas = new OffscreenCanvas(w, h);
      const ctx = this.#canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(picture, 0, 0, w, h);
      return { w, h, data: ctx.getImageData(0, 0, w, h).data };
    }

    look(picture) {
      const watch = this.#watch;
      if (!watch) return;
      if (watch.once) {
        const once = watch.once;
        this.#watch = null;
        once(picture);
        return;
      }
      const { w, h, data } = this.#pixels(picture);
      const row = Math.min(h - 1, Math.round(watch.y * h));
      const column = Math.min(w - 1, Math.round(watch.x * w));
      const at = (row * w + column) * 4;
      watch.color = [data[at], data[at + 1], data[at + 2]];
      const waiter = watch.waiter;
      if (waiter) {
        const d = Math.abs(watch.color[0] - waiter.before[0]) + Math.abs(watch.color[1] - waiter.before[1]) +
          Math.abs(watch.color[2] - waiter.before[2]);
        if (d > 120) {
          watch.waiter = null;
          waiter.done(now() - waiter.t0);
        }
      }
    }

    #timed(start, ms = 2000) {
      return new Promise((resolve) => {
        let settled = false;
        const timer = setTimeout(() => { settled = true; resolve(undefined); }, ms);
        start((value) => {
          if (settled) return;
          clearTimeout(timer);
          resolve(value);
        });
      });
    }

    #sendOn(type, body) {
      if (this.#stage.link() && this.#stage.stream()) this.#stage.link().send(type, body, this.#stage.stream());
    }

    async cursorLatency(n = 20, spots = [[0.62, 0.86], [0.82, 0.86]]) {
      const times = [];
      let misses = 0;
      for (let k = 0; k < n; k += 1) {
        const [x, y] = spots[k % spots.length];
        const value = await this.#timed((done) => {
          this.#waiter = { x, y, t0: now(), done };
          this.#sendOn(T.INPUT, { t: 'move', x, y });
        });
        if (value === undefined) misses += 1;
        else times.push(value);
        await sleep(250);
      }
      this.#waiter = null;
      return summary(times, misses);
    }

    findSquare() {
      return this.#timed((done) => {
        this.#watch = {
          x: 0.5, y: 0.5, color: null, waiter: null,
          once: (picture) => {
            const { w, h, data } = this.#pixels(picture, 192);
            const columns = [];
            const rows = [];
            for (let row = 0; row < h; row += 1) {
              for (let column = 0; column < w; column += 1) {
                const i = (row * w + column) * 4;
                const r = data[i];
                const g = data[i + 1];
                const b = data[i + 2];
                if ((r > 200 && g < 70 && b > 200) || (r < 70 && g > 200 && b < 70)) {
                  columns.push(column);
                  rows.push(row);
                }
              }
            }
            if (columns.length <= 10) {
              done(null);
              return;
            }
            columns.sort((a, b) => a - b);
            rows.sort((a, b) => a - b);
            done({ x: columns[columns.length >> 1] / w, y: rows[rows.length >> 1] / h });
          },
        };
        this.#sendOn(T.REQUEST_KEYFRAME, null);
      }, 3000).then((spot) => {
        if (this.#watch && this.#watch.once) this.#watch = null;
        return spot || null;
      });
    }

    async keyLatency(n = 20) {
      const spot = await this.findSquare();
      if (!spot) return { n: 0, misses: 0, error: 'no square' };
      this.#watch = { x: spot.x, y: spot.y, color: null, waiter: null };
      this.#sendOn(T.REQUEST_KEYFRAME, null);
      await sleep(400);
      const times = [];
      let misses = 0;
      for (let k = 0; k < n && this.#watch && this.#watch.color; k += 1) {
        const watch = this.#watch;
        const value = await this.#timed((done) => {
          watch.waiter = { before: watch.color.slice(), t0: now(), done };
          this.#sendOn(T.INPUT, { t: 'text', text: 'x' });
        });
        watch.waiter = null;
        if (value === undefined) misses += 1;
        else times.push(value);
        await sleep(300);
      }
      this.#watch = null;
      return summary(times, misses);
    }

    stats() {
      const link = this.#stage.link();
      return Object.assign({}, this.#stage.lastStats(), {
        hostCursor: this.#stage.hostCursorOn(),
        features: (link && link.hostFeatures()) || null,
        live: this.#stage.live(),
      });
    }
  }

  const probe = new Probe();

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

