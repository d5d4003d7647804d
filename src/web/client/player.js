  // ---------------------------------------------------------------- the picture

  const CODECS = ['h264'];

  // What the host's conversion adds to each luma per chroma level, as its video says (full-range
  // BT.601, every value rounded to the nearest level).
  const RED_OF_CR = new Int16Array(256);
  const BLUE_OF_CB = new Int16Array(256);
  for (let c = 0; c < 256; c++) {
    RED_OF_CR[c] = (45941 * (c - 128) + 16384) >> 15;
    BLUE_OF_CB[c] = (58065 * (c - 128) + 16384) >> 15;
  }

  // A decoded I420 picture (planes and their layout as VideoFrame.copyTo gives them) into RGBA
  // pixels, exactly as the host converted them the other way: flat colours come back within one
  // level, where the canvas's own drawing of a video frame is up to two levels out.
  function exactPixels(planes, layout, width, height, into) {
    const [luma, cb, cr] = layout;
    for (let row = 0, out = 0; row < height; row++) {
      const y = luma.offset + row * luma.stride;
      const u = cb.offset + (row >> 1) * cb.stride;
      const v = cr.offset + (row >> 1) * cr.stride;
      for (let x = 0; x < width; x++, out += 4) {
        const l = planes[y + x];
        const b = planes[u + (x >> 1)];
        const r = planes[v + (x >> 1)];
        // A clamped array: what falls outside 0 to 255 lands on its end.
        into[out] = l + RED_OF_CR[r];
        into[out + 1] = l + ((-11277 * (b - 128) - 23401 * (r - 128) + 16384) >> 15);
        into[out + 2] = l + BLUE_OF_CB[b];
        into[out + 3] = 255;
      }
    }
  }

  // The pages drive the player through open, close, showing, suspend, linkClosed, linkReplaced, the
  // stream settings and toggleInfo; links feed it through the media side (codecs and the stream's
  // messages). All it keeps is private: input and the probe see the stage through the view it hands out.
  class Player {
    // The pages' side, given at init: show(page) and backToCatalog().
    #pages = null;
    // The latency probe when the page runs one (see observe): pointer(p) for each pointer echo,
    // look(picture) for each decoded picture.
    #observer = null;
    #link = null;
    #stream = 0;
    #source = null;
    #title = '';
    #decoder = null;
    #configKey = '';
    #waitingKey = true;
    #ts = 0;
    #pending = null;
    #drawing = false;
    // The picture last drawn, kept to be drawn again exactly once no other follows for a moment.
    #resting = null;
    #restTimer = 0;
    #video = { width: 0, height: 0 };
    // A picture of this stream is on the canvas.
    #drawn = false;
    #live = null;
    #inputAllowed = true;
    #pendingResolution = null;
    #lastAsk = -Infinity;
    #resizeTimer = 0;
    #cursor = { w: 0, h: 0, hx: 0, hy: 0, on: false, fx: 0.5, fy: 0.5, visible: true, localAt: -Infinity };
    #stats = { frames: 0, bytes: 0, shown: 0, t0: 0, text: '', decodeMs: 0, sent: new Map(), last: null };
    #infoShown = false;

    codecs() {
      return CODECS;
    }

    observe(observer) {
      this.#observer = observer;
    }

    async init(pages) {
      this.#pages = pages;
      let supported = false;
      try {
        const answer = await VideoDecoder.isConfigSupported({ codec: 'avc1.640033', optimizeForLatency: true });
        supported = answer.supported === true;
      } catch (error) {
        supported = false;
      }
      if (!supported) toast("This browser can’t decode H.264 video.");
    }

    // A screen the host marks as taking no input opens with inputAllowed false.
    open(link, source, title, inputAllowed = true) {
      this.#inputAllowed = inputAllowed;
      if (this.#stream) this.close();
      this.#link = link;
      this.#source = source;
      this.#title = title;
      this.#stream = link.takeStream();
      this.#waitingKey = true;
      this.#live = null;
      this.#stats.t0 = now();
      this.#stats.frames = this.#stats.bytes = this.#stats.shown = 0;
      $('titleText').textContent = hostName(link) + ' › ' + title;
      this.#pages.show('stage');
      this.#overlay('Starting');
      const body = { source, area: this.#area(), fit: source.kind === 'window' ? false : undefined, fps: prefs.fps, quality: prefs.quality };
      if (prefs.resolution !== 0) body.resolution = prefs.resolution;
      link.send(T.OPEN_STREAM, body, this.#stream);
      $('picture').focus({ preventScroll: true });
      this.#layout();
      if (probing) this.#showInfo(true);
    }

    close() {
      if (this.#stream && this.#link) this.#link.send(T.CLOSE_STREAM, null, this.#stream);
      this.#stop();
    }

    // Whether a stream of this link is on show.
    showing(link) {
      return this.#link === link && this.#stream !== 0;
    }

    // The link went away under a stream on show: the stream stops, waiting for the link's return, and
    // what it showed comes back for reopening it ({ source, title }, or null when nothing was on show).
    suspend(link) {
      if (!this.showing(link)) return null;
      const shown = { source: this.#source, title: this.#title };
      this.#stop();
      this.#overlay('Reconnecting');
      return shown;
    }

    linkClosed(link) {
      if (this.#link !== link) return;
      this.#stop();
      this.#link = null;
    }

    linkReplaced(link) {
      if (this.#link === link) this.#link = null;
    }

    toggleInfo() {
      this.#showInfo(!this.#infoShown);
    }

    // Ends the stream here without telling the host (a lost link, an ended stream).
    #stop() {
      this.#stream = 0;
      this.#dropDecoder();
      if (this.#pending) {
        this.#pending.close();
        this.#pending = null;
      }
      this.#configKey = '';
      this.#video = { width: 0, height: 0 };
      this.#drawn = false;
      this.#forgetResting();
      const canvas = $('picture');
      const ctx = canvas.getContext('2d');
      if (ctx) ctx.clearRect(0, 0, canvas.width, canvas.height);
      $('cursor').hidden = true;
      this.#showInfo(false);
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    }

    #dropDecoder() {
      const decoder = this.#decoder;
      this.#decoder = null;
      if (decoder && decoder.state !== 'closed') {
        try {
          decoder.close();
        } catch (error) {
          // Already closed by its own error.
        }
      }
      this.#stats.sent.clear();
    }

    #area() {
      const stage = $('stage').getBoundingClientRect();
      return {
        width: Math.max(64, Math.round(stage.width)),
        height: Math.max(64, Math.round(stage.height)),
        scale: Math.min(3, window.devicePixelRatio || 1),
      };
    }

    resized() {
      if (!this.#stream) return;
      this.#layout();
      clearTimeout(this.#resizeTimer);
      this.#resizeTimer = setTimeout(() => {
        if (this.#stream) this.#link.send(T.UPDATE_STREAM, { area: this.#area() }, this.#stream);
      }, 250);
    }

    setQuality(q) {
      prefs.quality = QUALITIES.includes(q) ? q : 'balanced';
      store.set('quality', prefs.quality);
      if (this.#stream) this.#link.send(T.UPDATE_STREAM, { quality: prefs.quality }, this.#stream);
    }

    setResolution(r) {
      prefs.resolution = Number(r) || 0;
      store.set('resolution', prefs.resolution);
      if (this.#stream) {
        this.#pendingResolution = prefs.resolution;
        this.#link.send(T.UPDATE_STREAM, { resolution: prefs.resolution }, this.#stream);
      }
    }

    #overlay(words) {
      const box = $('overlay');
      box.textContent = words || '';
      box.hidden = !words;
    }

    #mine(link, stream) {
      return this.#stream !== 0 && link === this.#link && stream === this.#stream;
    }

    #askKeyframe() {
      if (!this.#stream || now() - this.#lastAsk < 400) return;
      this.#lastAsk = now();
      this.#link.send(T.REQUEST_KEYFRAME, null, this.#stream);
    }

    state(link, stream, s) {
      if (!this.#mine(link, stream)) return;
      const name = hostName(link);
      switch (s.state) {
        case 'live': {
          this.#live = s;
          this.#overlay(this.#decoder ? '' : 'Starting');
          if (typeof s.resolution === 'number') {
            if (this.#pendingResolution !== null) {
              if (s.resolution === this.#pendingResolution) this.#pendingResolution = null;
            } else if (s.resolution !== prefs.resolution) {
              prefs.resolution = s.resolution;
              store.set('resolution', s.resolution);
              showResolution(s.resolution);
            }
          }
          return;
        }
        case 'starting':
          if (s.reason === 'asleep') this.#overlay('Waking ' + name + "'s screen… If it's locked, type the password.");
          return;
        case 'waiting':
          this.#overlay(s.reason === 'notBroadcasting' ? name + " isn’t sharing its screen" : 'Waiting');
          return;
        case 'ended': {
          const texts = {
            windowClosed: 'The window closed.',
            displayRemoved: 'The screen went away.',
            permission: name + ' may not record its screen.',
            notFound: "That isn’t there any more.",
            tooMany: 'Too many streams at once.',
          };
          if (s.reason !== 'closed') toast(Object.prototype.hasOwnProperty.call(texts, s.reason) ? texts[s.reason] : 'The stream ended.');
          this.#stream = 0;
          this.#pages.backToCatalog();
          return;
        }
        default:
      }
    }

    config(link, stream, bytes) {
      if (!this.#mine(link, stream)) return;
      const key = b64u(bytes);
      if (key === this.#configKey && this.#decoder) return;
      this.#configKey = key;
      const config = parseVideoConfig(bytes);
      if (!config) return;
      if (config.codec !== 2) {
        this.#dropDecoder();
        this.#overlay("This browser can’t show that video.");
        return;
      }
      const avc = avcDescription(config);
      if (!avc) return;
      this.#dropDecoder();
      this.#video = { width: config.width, height: config.height };
      // A host sends smaller pictures while it can't keep the rate in motion, and the full size
      // again once it rests: the picture on show stays until the first of the new size is drawn,
      // which sizes the canvas itself, so the switch never flashes an empty canvas.
      if (!this.#drawn) {
        const canvas = $('picture');
        canvas.width = Math.max(1, config.width);
        canvas.height = Math.max(1, config.height);
      }
      this.#layout();
      const decoder = new VideoDecoder({
        output: (picture) => this.#show(decoder, picture),
        error: (error) => {
          console.error('Pravio: decoder', error);
          if (this.#decoder !== decoder) return;
          this.#decoder = null;
          this.#configKey = '';
          this.#waitingKey = true;
          this.#askKeyframe();
        },
      });
      try {
        decoder.configure({
          codec: avc.codec, description: avc.description, optimizeForLatency: true,
          codedWidth: config.width, codedHeight: config.height,
        });
      } catch (error) {
        console.error('Pravio: decoder refused the configuration', error);
        this.#configKey = '';
        this.#waitingKey = true;
        this.#askKeyframe();
        return;
      }
      this.#decoder = decoder;
      this.#waitingKey = true;
    }

    frame(link, stream, bytes, key) {
      if (!this.#mine(link, stream)) return;
      if (!this.#decoder || this.#decoder.state !== 'configured') {
        this.#waitingKey = true;
        return;
      }
      if (this.#waitingKey) {
        if (!key) {
          this.#askKeyframe();
          return;
        }
        this.#waitingKey = false;
      }
      this.#stats.frames += 1;
      this.#stats.bytes += bytes.length;
      this.#ts += 16667;
      this.#stats.sent.set(this.#ts, now());
      if (this.#stats.sent.size > 120) this.#stats.sent.delete(this.#stats.sent.keys().next().value);
      try {
        this.#decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: this.#ts, data: bytes }));
      } catch (error) {
        console.error('Pravio: frame refused', error);
        this.#waitingKey = true;
        this.#askKeyframe();
      }
    }

    // Keeps the picture just drawn; once none newer came for a moment (a still screen) it is drawn
    // again with the host's own conversion. Pictures in motion keep the canvas's, which costs no
    // pass over the pixels here.
    #restLater(picture) {
      this.#forgetResting();
      this.#resting = picture;
      this.#restTimer = setTimeout(() => this.#drawExactly(), 300);
    }

    #forgetResting() {
      clearTimeout(this.#restTimer);
      this.#restTimer = 0;
      if (this.#resting) this.#resting.close();
      this.#resting = null;
    }

    async #drawExactly() {
      const picture = this.#resting;
      this.#resting = null;
      const space = picture && picture.colorSpace;
      const canvas = $('picture');
      try {
        // Only the colours this program's hosts send; anything else stays as the canvas drew it.
        if (!picture || !this.#stream || picture.format !== 'I420' || !space || space.fullRange !== true ||
          space.matrix !== 'smpte170m' || canvas.width !== picture.visibleRect.width ||
          canvas.height !== picture.visibleRect.height) return;
        const planes = new Uint8Array(picture.allocationSize());
        const layout = await picture.copyTo(planes);
        // A newer picture came meanwhile, or the stream stopped.
        if (this.#resting || !this.#stream || canvas.width !== picture.visibleRect.width) return;
        const image = new ImageData(canvas.width, canvas.height);
        exactPixels(planes, layout, canvas.width, canvas.height, image.data);
        canvas.getContext('2d').putImageData(image, 0, 0);
      } catch (error) {
        console.error('Pravio: exact picture', error);
      } finally {
        if (picture) picture.close();
      }
    }

    #show(decoder, picture) {
      if (decoder !== this.#decoder) {
        picture.close();
        return;
      }
      const sent = this.#stats.sent.get(picture.timestamp);
      if (sent !== undefined) {
        const ms = now() - sent;
        this.#stats.decodeMs = this.#stats.decodeMs === 0 ? ms : 0.9 * this.#stats.decodeMs + 0.1 * ms;
        this.#stats.sent.delete(picture.timestamp);
      }
      if (this.#observer) this.#observer.look(picture);
      if (this.#pending) this.#pending.close();
      this.#pending = picture;
      if (this.#drawing) return;
      this.#drawing = true;
      requestAnimationFrame(() => this.#draw());
    }

    #draw() {
      this.#drawing = false;
      const picture = this.#pending;
      this.#pending = null;
      if (!picture) return;
      if (!this.#stream) {
        picture.close();
        return;
      }
      const canvas = $('picture');
      if (canvas.width !== picture.displayWidth || canvas.height !== picture.displayHeight) {
        canvas.width = picture.displayWidth;
        canvas.height = picture.displayHeight;
        this.#layout();
      }
      canvas.getContext('2d').drawImage(picture, 0, 0);
      this.#drawn = true;
      this.#restLater(picture);
      this.#stats.shown += 1;
      if (!$('overlay').hidden && this.#live) this.#overlay('');
      this.#updateStats();
    }

    #updateStats() {
      const s = this.#stats;
      const t = now();
      const span = t - s.t0;
      if (span < 1000) return;
      const seconds = span / 1000;
      const fps = s.shown / seconds;
      const received = s.frames / seconds;
      const mbps = (s.bytes * 8) / seconds / 1e6;
      const perFrame = s.frames ? Math.round(s.bytes / s.frames) : 0;
      const canvas = $('picture');
      const width = this.#video.width || canvas.width;
      const height = this.#video.height || canvas.height;
      const quality = (this.#live && this.#live.quality) || prefs.quality;
      const codec = (this.#link && this.#link.hostCodec()) || '';
      s.text = width + '×' + height + '  ' + fps.toFixed(0) + ' fps shown, ' + received.toFixed(0) + ' received\n' +
        mbps.toFixed(1) + ' Mbps  ' + quality + '  ' + codec + '\n' +
        'decode ' + s.decodeMs.toFixed(1) + ' ms  ' + perFrame + ' B/frame';
      s.last = { fps, received, mbps, decodeMs: s.decodeMs, bytesPerFrame: perFrame, width, height };
      s.frames = s.bytes = s.shown = 0;
      s.t0 = t;
      if (this.#infoShown) $('info').textContent = s.text;
    }

    #showInfo(on) {
      this.#infoShown = on;
      $('info').hidden = !on;
      $('stats').classList.toggle('on', on);
      if (on) $('info').textContent = this.#stats.text || '…';
    }

    #layout() {
      const stage = $('stage').getBoundingClientRect();
      const canvas = $('picture');
      const w = this.#video.width || canvas.width || 16;
      const h = this.#video.height || canvas.height || 9;
      const k = Math.min(stage.width / w, stage.height / h);
      const shownW = w * k;
      const shownH = h * k;
      canvas.style.width = shownW + 'px';
      canvas.style.height = shownH + 'px';
      canvas.style.left = (stage.width - shownW) / 2 + 'px';
      canvas.style.top = (stage.height - shownH) / 2 + 'px';
      this.#placeCursor();
    }

    cursorShape(s) {
      if (typeof s.png !== 'string') return;
      const c = this.#cursor;
      c.w = Number(s.width) || 0;
      c.h = Number(s.height) || 0;
      c.hx = Number(s.hotX) || 0;
      c.hy = Number(s.hotY) || 0;
      c.on = true;
      const image = $('cursor');
      image.src = 'data:image/png;base64,' + s.png.replace(/[^A-Za-z0-9+/=]/g, '');
      image.style.width = c.w + 'px';
      image.style.height = c.h + 'px';
      $('stage').classList.add('hostCursor');
      this.#placeCursor();
    }

    pointer(link, stream, p) {
      if (!this.#mine(link, stream)) return;
      if (this.#observer) this.#observer.pointer(p);
      const c = this.#cursor;
      c.visible = p.visible !== false;
      if (now() - c.localAt < 300) {
        this.#placeCursor();
        return;
      }
      if (typeof p.x === 'number' && typeof p.y === 'number') {
        c.fx = p.x;
        c.fy = p.y;
      }
      this.#placeCursor();
    }

    #localPointer(fx, fy) {
      const c = this.#cursor;
      c.fx = fx;
      c.fy = fy;
      c.localAt = now();
      c.visible = true;
      this.#placeCursor();
    }

    #placeCursor() {
      const image = $('cursor');
      const c = this.#cursor;
      if (!c.on || !this.#stream || !c.visible) {
        image.hidden = true;
        return;
      }
      const canvas = $('picture');
      const left = parseFloat(canvas.style.left) || 0;
      const top = parseFloat(canvas.style.top) || 0;
      const width = parseFloat(canvas.style.width) || 0;
      const height = parseFloat(canvas.style.height) || 0;
      image.style.left = left + c.fx * width - c.hx + 'px';
      image.style.top = top + c.fy * height - c.hy + 'px';
      image.hidden = false;
    }

    textFocus(editing) {
      $('keyboard').classList.toggle('on', editing);
    }

    // The size on the host of what the stream shows, as the host scales a scroll's fractions: the
    // source's entry in the host's lists, else the stream's picture; null when nothing tells it.
    #sourceSize() {
      const source = this.#source;
      const catalog = this.#link && this.#link.catalog();
      if (source && catalog) {
        const wanted = source.kind === 'window'
          ? (w) => w.id === source.window
          : (d) => (source.display ? d.id === source.display || (source.display === 0 && d.primary) : d.id === 0 || d.primary);
        const entry = (source.kind === 'window' ? catalog.windows : catalog.displays).find((e) => e && wanted(e));
        if (entry && entry.width > 0 && entry.height > 0) return { width: entry.width, height: entry.height };
      }
      const live = this.#live;
      if (live && live.width > 0 && live.height > 0) return { width: live.width, height: live.height };
      if (this.#video.width > 0 && this.#video.height > 0) return { width: this.#video.width, height: this.#video.height };
      return null;
    }

    // What input and the latency probe may see of the stage: the link and stream on show, how the
    // stream is doing, the statistics and the host's cursor; input also draws the local pointer.
    stageView() {
      return {
        link: () => this.#link,
        stream: () => this.#stream,
        live: () => this.#live,
        sourceSize: () => this.#sourceSize(),
        inputAllowed: () => this.#inputAllowed,
        localPointer: (x, y) => this.#localPointer(x, y),
        lastStats: () => this.#stats.last,
        hostCursorOn: () => this.#cursor.on,
      };
    }
  }

  const player = new Player();
  const stageView = player.stageView();

