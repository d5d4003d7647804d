  // ---------------------------------------------------------------- input

  // Input offers only bind; it sees the stage through the view it is bound with.
  class Input {
    #stage = null;
    #lastMove = null;
    #moveQueued = false;
    #scrolling = false;
    #scrollEnd = 0;
    #touches = new Map();
    #touchMode = null;
    #touchStart = null;
    #held = new Set();
    #pasting = null;

    #active() {
      return !!(this.#stage.link() && this.#stage.stream() && !$('stage').hidden && this.#stage.live() &&
        this.#stage.live().state === 'live' && this.#stage.inputAllowed() !== false);
    }

    #send(event) {
      if (this.#active()) this.#stage.link().input(this.#stage.stream(), event);
    }

    #hostPlatform() {
      const link = this.#stage.link();
      return (link && link.hostPlatform()) || '';
    }

    #features() {
      const link = this.#stage.link();
      const features = link && link.hostFeatures();
      return Array.isArray(features) ? features : [];
    }

    #swapping() {
      return swapsFor(this.#hostPlatform(), clientIsMac);
    }

    #mods(event) {
      return modsOf(event, this.#swapping());
    }

    #shown() {
      return $('picture').getBoundingClientRect();
    }

    #at(event) {
      const box = this.#shown();
      if (box.width <= 0 || box.height <= 0) return null;
      const clamp = (v) => Math.min(1, Math.max(0, v));
      return { x: clamp((event.clientX - box.left) / box.width), y: clamp((event.clientY - box.top) / box.height) };
    }

    #move(position) {
      this.#lastMove = position;
      this.#stage.localPointer(position.x, position.y);
      if (this.#moveQueued) return;
      this.#moveQueued = true;
      requestAnimationFrame(() => {
        this.#moveQueued = false;
        if (this.#lastMove) this.#send({ t: 'move', x: this.#lastMove.x, y: this.#lastMove.y });
      });
    }

    #flushMove() {
      if (this.#moveQueued && this.#lastMove) this.#send({ t: 'move', x: this.#lastMove.x, y: this.#lastMove.y });
    }

    #tap(usage, mods = 0) {
      this.#send({ t: 'key', usage, down: true, mods });
      this.#send({ t: 'key', usage, down: false, mods });
    }

    #key(event, down) {
      if (!this.#active()) return;
      const target = event.target;
      const typer = $('typer');
      if (target === typer && down && event.key && [...event.key].length === 1 && !event.metaKey && !event.ctrlKey) return;
      if (target !== typer && target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' ||
        target.tagName === 'SELECT' || target.isContentEditable) && target.id !== 'picture') return;
      let usage = HID[event.code];
      if (usage === undefined) {
        if (down && event.key && [...event.key].length === 1) {
          event.preventDefault();
          this.#send({ t: 'text', text: event.key });
        }
        return;
      }
      if (this.#swapping() && SWAP[usage]) usage = SWAP[usage];
      event.preventDefault();
      event.stopImmediatePropagation();
      const mods = this.#mods(event);
      const pasteBit = this.#hostPlatform() === 'macos' ? 8 : 2;
      if (down && usage === 25 && (mods & pasteBit) && this.#features().includes('clipboard')) {
        this.#held.add(usage);
        // Keys that follow wait for the clipboard, so the host never sees V let go before it went down.
        this.#queued(() => this.#paste().then(() => this.#send({ t: 'key', usage, down: true, mods })));
        return;
      }
      if (down) this.#held.add(usage);
      else this.#held.delete(usage);
      this.#sendKey({ t: 'key', usage, down, mods });
    }

    #sendKey(event) {
      if (this.#pasting) this.#queued(() => this.#send(event));
      else this.#send(event);
    }

    // Runs `work` after every key still waiting on a clipboard read.
    #queued(work) {
      const next = (this.#pasting || Promise.resolve()).then(work)
        .catch((error) => console.error('Pravio: key after paste', error));
      this.#pasting = next;
      next.then(() => {
        if (this.#pasting === next) this.#pasting = null;
      });
    }

    async #paste() {
      const link = this.#stage.link();
      const stream = this.#stage.stream();
      try {
        const clip = await navigator.clipboard.readText();
        if (clip && link === this.#stage.link() && stream === this.#stage.stream()) link.offerClipboard(clip);
      } catch (error) {
        // Refused or unsupported: the keys still go.
      }
    }

    #releaseAll() {
      for (const usage of this.#held) this.#sendKey({ t: 'key', usage, down: false, mods: 0 });
      this.#held.clear();
    }

    #wheel(event) {
      event.preventDefault();
      const position = this.#at(event);
      if (!position) return;
      const box = this.#shown();
      if (!this.#scrolling) {
        this.#scrolling = true;
        this.#send({ t: 'scroll', x: position.x, y: position.y, dx: 0, dy: 0, phase: 'began' });
      }
      const { dx, dy } = scrollFractions(event, this.#stage.sourceSize(), box);
      this.#send({ t: 'scroll', x: position.x, y: position.y, dx, dy, phase: 'changed' });
      clearTimeout(this.#scrollEnd);
      this.#scrollEnd = setTimeout(() => {
        this.#scrolling = false;
        this.#send({ t: 'scroll', x: position.x, y: position.y, dx: 0, dy: 0, phase: 'ended' });
      }, 120);
    }

    #centroid() {
      let x = 0;
      let y = 0;
      for (const point of this.#touches.values()) {
        x += point.x;
        y += point.y;
      }
      const n = Math.max(1, this.#touches.size);
      return { x: x / n, y: y / n };
    }

    #pictureAt(client) {
      const position = this.#at({ clientX: client.x, clientY: client.y });
      return position || { x: 0.5, y: 0.5 };
    }

    #touchDown(event) {
      const point = { x: event.clientX, y: event.clientY };
      this.#touches.set(event.pointerId, point);
      if (this.#touches.size === 1) {
        const position = this.#at(event);
        if (!position) return;
        this.#touchStart = { position, time: now(), point };
        this.#touchMode = 'pending';
        this.#move(position);
        return;
      }
      if (this.#touchMode === 'drag' && this.#lastMove) this.#send({ t: 'up', b: 0, x: this.#lastMove.x, y: this.#lastMove.y });
      this.#touchMode = 'scroll';
      const at = this.#pictureAt(this.#centroid());
      this.#send({ t: 'scroll', x: at.x, y: at.y, dx: 0, dy: 0, phase: 'began' });
    }

    #touchMove(event) {
      if (!this.#touches.has(event.pointerId)) return;
      if (this.#touchMode === 'scroll') {
        const before = this.#centroid();
        this.#touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
        const after = this.#centroid();
        const box = this.#shown();
        if (box.width <= 0 || box.height <= 0) return;
        const at = this.#pictureAt(after);
        this.#send({
          t: 'scroll', x: at.x, y: at.y, dx: (after.x - before.x) / box.width, dy: (after.y - before.y) / box.height,
          phase: 'changed',
        });
        return;
      }
      this.#touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
      const position = this.#at(event);
      if (!position || !this.#touchStart) return;
      if (this.#touchMode === 'pending') {
        const dx = event.clientX - this.#touchStart.point.x;
        const dy = event.clientY - this.#touchStart.point.y;
        if (Math.hypot(dx, dy) > 8) {
          this.#touchMode = now() - this.#touchStart.time > 350 ? 'drag' : 'hover';
          if (this.#touchMode === 'drag') {
            const start = this.#touchStart.position;
            this.#send({ t: 'down', b: 0, x: start.x, y: start.y });
          }
        }
      }
      this.#move(position);
    }

    #touchUp(event) {
      if (!this.#touches.has(event.pointerId)) return;
      this.#touches.delete(event.pointerId);
      const position = this.#at(event) || this.#lastMove;
      if (this.#touchMode === 'scroll') {
        if (this.#touches.size === 0) {
          const at = position || { x: 0.5, y: 0.5 };
          this.#send({ t: 'scroll', x: at.x, y: at.y, dx: 0, dy: 0, phase: 'ended' });
          this.#touchMode = null;
        }
        return;
      }
      if (this.#touchMode === 'pending' && position && this.#touchStart) {
        this.#flushMove();
        const b = now() - this.#touchStart.time > 550 ? 1 : 0;
        this.#send({ t: 'down', b, x: position.x, y: position.y });
        this.#send({ t: 'up', b, x: position.x, y: position.y });
      } else if (this.#touchMode === 'drag' && position) {
        this.#flushMove();
        this.#send({ t: 'up', b: 0, x: position.x, y: position.y });
      }
      this.#touchMode = null;
    }

    bind(stage) {
      this.#stage = stage;
      const canvas = $('picture');
      const typer = $('typer');
      canvas.addEventListener('pointermove', (event) => {
        if (event.pointerType === 'touch') {
          event.preventDefault();
          this.#touchMove(event);
          return;
        }
        const position = this.#at(event);
        if (position) this.#move(position);
      });
      canvas.addEventListener('pointerdown', (event) => {
        if (event.pointerType === 'touch') {
          event.preventDefault();
          canvas.setPointerCapture(event.pointerId);
          this.#touchDown(event);
          return;
        }
        canvas.focus({ preventScroll: true });
        canvas.setPointerCapture(event.pointerId);
        const position = this.#at(event);
        if (!position) return;
        this.#lastMove = position;
        this.#flushMove();
        this.#send({ t: 'down', b: buttonOf(event.button), x: position.x, y: position.y });
        event.preventDefault();
      });
      const up = (event) => {
        if (event.pointerType === 'touch') {
          event.preventDefault();
          this.#touchUp(event);
          return;
        }
        const position = this.#at(event);
        if (!position) return;
        this.#lastMove = position;
        this.#flushMove();
        this.#send({ t: 'up', b: buttonOf(event.button), x: position.x, y: position.y });
      };
      canvas.addEventListener('pointerup', up);
      canvas.addEventListener('pointercancel', up);
      canvas.addEventListener('contextmenu', (event) => event.preventDefault());
      canvas.addEventListener('pointerleave', () => { $('cursor').hidden = true; });
      canvas.addEventListener('wheel', (event) => this.#wheel(event), { passive: false });
      document.addEventListener('keydown', (event) => this.#key(event, true), true);
      document.addEventListener('keyup', (event) => this.#key(event, false), true);
      window.addEventListener('blur', () => this.#releaseAll());
      $('keyboard').addEventListener('click', () => {
        if (document.activeElement === typer) typer.blur();
        else typer.focus({ preventScroll: true });
      });
      typer.addEventListener('beforeinput', (event) => {
        if (!this.#active()) return;
        if (event.inputType === 'deleteContentBackward') {
          event.preventDefault();
          this.#tap(42);
        } else if (event.inputType === 'insertLineBreak' || event.inputType === 'insertParagraph') {
          event.preventDefault();
          this.#tap(40);
        }
      });
      typer.addEventListener('input', () => {
        const typed = typer.value;
        typer.value = '';
        if (typed) this.#send({ t: 'text', text: typed });
      });
      // Extensions that take one-letter shortcuts leave editable elements alone.
      if (typeof EditContext === 'function' && navigator.maxTouchPoints === 0 && matchMedia('(any-pointer: fine)').matches) {
        try {
          canvas.editContext = new EditContext();
        } catch (error) {
          // Not offered for canvases here.
        }
      }
    }
  }

  const input = new Input();

