  // ---------------------------------------------------------------- the pages

  const PAGES = ['home', 'pair', 'catalog', 'stage'];

  // The pages own the links (one per host) and are their owner side; they drive the player they are
  // started with through its methods. How long a lost link is retried and what it showed are the
  // pages' own record per link.
  class Pages {
    #player = null;
    // Forgets the code last sent, so that the same eight digits may go again.
    #resetCode = null;
    #links = new Map();
    #retries = new WeakMap();
    #hosts = [];
    #current = null;
    #page = 'home';
    #refreshTimer = 0;

    // parts: the player, input and the stage view that input is bound to.
    async start({ player, input, stage }) {
      this.#player = player;
      try {
        if (!window.isSecureContext || !window.crypto || !crypto.subtle) {
          this.#hint('Open this page over https.');
          return;
        }
        if (typeof VideoDecoder !== 'function') {
          this.#hint("This browser can’t show Pravio video. Use a current Safari, Chrome, Edge or Firefox.");
          return;
        }
        await Me.load();
        player.init({ show: (page) => this.#show(page), backToCatalog: () => this.#backToCatalog() });
        const quality = $('quality');
        const resolution = $('resolution');
        quality.value = prefs.quality;
        showResolution(prefs.resolution);
        quality.addEventListener('change', () => player.setQuality(quality.value));
        resolution.addEventListener('change', () => player.setResolution(resolution.value));
        $('back').addEventListener('click', () => this.#back());
        $('full').addEventListener('click', () => this.#fullscreen());
        $('stats').addEventListener('click', () => player.toggleInfo());
        $('search').addEventListener('click', () => {
          $('tips').hidden = false;
          this.#refresh();
        });
        $('disconnect').addEventListener('click', () => {
          const link = this.#current;
          if (link) link.close('disconnected');
        });
        $('forget').addEventListener('click', () => {
          const link = this.#current;
          if (!link) return;
          pins.drop(link.hostID || link.target.id);
          link.close('removed');
        });
        this.#bindCode();
        window.addEventListener('resize', () => player.resized());
        document.addEventListener('fullscreenchange', () => setTimeout(() => player.resized(), 50));
        input.bind(stage);
        this.#show('home');
        this.#refresh();
        this.#refreshTimer = setInterval(() => {
          if (this.#page === 'home') this.#refresh();
        }, 3000);
        document.addEventListener('visibilitychange', () => {
          if (document.visibilityState === 'visible' && this.#page === 'home') this.#refresh();
        });
      } catch (error) {
        console.error('Pravio: start failed', error);
        toast((error && error.message) || String(error));
      }
    }

    #hint(words) {
      $('hosts').replaceChildren(el('p', { class: 'hint' }, words));
    }

    #bindCode() {
      const field = $('code');
      let submitted = '';
      field.addEventListener('input', () => {
        const digits = field.value.replace(/\D/g, '').slice(0, 8);
        const shown = digits.length > 4 ? digits.slice(0, 4) + ' ' + digits.slice(4) : digits;
        if (field.value !== shown) field.value = shown;
        if (digits.length < 8) {
          submitted = '';
          return;
        }
        const link = this.#current;
        if (!link || link.state !== 'pairing' || submitted === digits) return;
        submitted = digits;
        $('pairStatus').textContent = 'Checking';
        link.submitCode(digits).catch((error) => {
          console.error('Pravio: pairing proofs', error);
          $('pairStatus').textContent = 'Pairing failed.';
        });
      });
      field.addEventListener('focus', () => { submitted = ''; });
      this.#resetCode = () => { submitted = ''; };
    }

    async #refresh() {
      let hosts = [];
      try {
        const answer = await fetch('/api/hosts', { cache: 'no-store' });
        const list = await answer.json();
        hosts = arrayOf(list && list.hosts).filter((h) => typeof h.id === 'string');
      } catch (error) {
        hosts = [];
      }
      this.#hosts = hosts;
      this.#renderHosts();
    }

    #renderHosts() {
      const list = $('hosts');
      const hosts = this.#hosts;
      list.dataset.count = hosts.length <= 1 ? '1' : hosts.length === 2 ? '2' : 'many';
      const connected = hosts.find((h) => {
        const link = this.#links.get(h.id);
        return link && link.state === 'connected' && link.hasSocket();
      });
      const source = connected || (hosts.length === 1 ? hosts[0] : null);
      $('homeFrom').replaceChildren(svg(source ? glyphFor(source.os) : 'mac'));
      $('homeFromLabel').textContent = source ? text(source.name) : 'Mac, iPhone, iPad, Kelvo';
      $('homeTo').replaceChildren(svg('screen'));
      $('homeArrow').classList.toggle('live', !!(source && connected === source));
      list.replaceChildren(...hosts.map((host) => {
        const link = this.#links.get(host.id);
        let chip = el('span', { class: 'badge' }, pins.get(host.id) ? 'Paired' : 'Unpaired');
        if (link && link.hasSocket() && link.state === 'connected' && link.isOpen()) {
          chip = el('span', { class: 'badge ok' }, 'Connected');
        } else if (link && link.hasSocket()) {
          chip = el('span', { class: 'badge wait' }, 'Connecting');
        }
        return el('button', { class: 'row deviceCard', type: 'button', 'data-id': host.id, onclick: () => this.#openHost(host) },
          el('span', { class: 'glyph' }, svg(glyphFor(host.os))),
          el('span', { class: 'name' }, text(host.name)),
          chip);
      }));
    }

    #openHost(host) {
      const existing = this.#links.get(host.id);
      if (existing && existing.hasSocket()) {
        this.#current = existing;
        $('titleText').textContent = hostName(existing);
        if (existing.state === 'connected') {
          this.#show('catalog');
          this.#renderCatalog(existing);
        } else if (existing.state === 'pairing') {
          this.pairing(existing);
        } else {
          this.#showConnecting();
        }
        return;
      }
      const link = new Link(host, this, this.#player);
      this.#links.set(host.id, link);
      this.#current = link;
      $('titleText').textContent = hostName(link);
      this.#showConnecting();
      link.connect();
    }

    #showConnecting() {
      this.#show('catalog');
      $('screens').replaceChildren(el('p', { class: 'hint' }, 'Connecting'));
      $('windows').replaceChildren();
      $('windowsTitle').hidden = true;
    }

    pairing(link) {
      if (link !== this.#current) return;
      $('titleText').textContent = hostName(link);
      $('pairTitle').textContent = 'Enter the code ' + hostName(link) + ' shows';
      $('pairFrom').replaceChildren(svg(glyphFor(link.target.os)));
      $('pairTo').replaceChildren(svg('screen'));
      $('pairStatus').textContent = '';
      $('code').value = '';
      if (this.#resetCode) this.#resetCode();
      this.#show('pair');
      setTimeout(() => $('code').focus(), 50);
    }

    pairStatus(link, words) {
      if (link !== this.#current) return;
      $('pairStatus').textContent = words;
      if (this.#resetCode) this.#resetCode();
    }

    // Until a lost link gives up (0 while it is up) and what it showed when it went.
    #retryOf(link) {
      let retry = this.#retries.get(link);
      if (!retry) {
        retry = { until: 0, reopen: null };
        this.#retries.set(link, retry);
      }
      return retry;
    }

    connected(link) {
      const retry = this.#retryOf(link);
      retry.until = 0;
      if (retry.reopen) {
        const { source, title } = retry.reopen;
        retry.reopen = null;
        this.#current = link;
        this.#openSource(link, source, title);
        return;
      }
      if (link !== this.#current) {
        if (this.#page === 'home') this.#renderHosts();
        return;
      }
      if (this.#player.showing(link)) return;
      $('titleText').textContent = hostName(link);
      this.#show('catalog');
      this.#renderCatalog(link);
    }

    #onlyScreen(link) {
      const catalog = link.catalog();
      return catalog.complete && catalog.displays.length === 1 && catalog.windows.length === 0 &&
        catalog.apps.length === 0;
    }

    catalogReady(link) {
      this.catalogChanged(link);
      if (link === this.#current && link.state === 'connected' && this.#page === 'catalog' && this.#onlyScreen(link)) {
        const display = link.catalog().displays[0];
        this.#openSource(link, { kind: 'display', display: display.id }, text(display.name), display);
      }
    }

    catalogChanged(link) {
      if (link !== this.#current || this.#page !== 'catalog' || link.state !== 'connected') return;
      this.#renderCatalog(link);
    }

    #renderCatalog(link) {
      const catalog = link.catalog();
      const screens = $('screens');
      if (catalog.displays.length === 0) {
        screens.replaceChildren(el('p', { class: 'hint' }, catalog.seen ? 'No screens' : 'Connecting'));
      } else {
        screens.replaceChildren(...catalog.displays.map((d) => this.#tile(
          'd' + d.id, link.screenShot(d.id), svg(d.kind === 'device' ? 'phone' : 'mac'), text(d.name),
          (Number(d.width) || 0) + ' × ' + (Number(d.height) || 0),
          () => this.#openSource(link, { kind: 'display', display: d.id }, text(d.name), d))));
      }
      const windows = $('windows');
      $('windowsTitle').hidden = catalog.windows.length === 0;
      windows.replaceChildren(...catalog.windows.map((w) => {
        const name = text(w.title) || text(w.appName);
        const iconURL = link.appIcon(text(w.appID));
        const glyph = iconURL ? el('img', { src: iconURL, alt: '' }) : svg('mac');
        return this.#tile('w' + w.id, link.windowThumb(w.id), glyph, name, text(w.appName),
          () => this.#openSource(link, { kind: 'window', window: w.id }, name, w));
      }));
    }

    #tile(previewID, url, glyph, name, sub, open) {
      const thumb = el('div', { class: 'thumb', 'data-preview': previewID });
      if (url) thumb.append(el('img', { src: url, alt: '' }));
      return el('button', { class: 'card tile', type: 'button', onclick: open },
        thumb,
        el('span', { class: 'row' }, el('span', { class: 'glyph' }, glyph), el('span', { class: 'name' }, name),
          el('span', { class: 'sub' }, sub)));
    }

    previewChanged(link, id, url) {
      if (link !== this.#current) return;
      const thumb = document.querySelector('.thumb[data-preview="' + id + '"]');
      if (!thumb) return;
      const image = new Image();
      image.alt = '';
      image.onload = () => {
        if (thumb.isConnected) thumb.replaceChildren(image);
      };
      image.src = url;
    }

    #openSource(link, source, title, info) {
      this.#player.open(link, source, title, !(source.kind === 'display' && info && info.input === false));
    }

    #backToCatalog() {
      const link = this.#current;
      if (!link) {
        this.#back();
        return;
      }
      this.#player.close();
      if (link.state === 'connected' && !this.#onlyScreen(link)) {
        $('titleText').textContent = hostName(link);
        this.#show('catalog');
        this.#renderCatalog(link);
        return;
      }
      this.#goHome();
    }

    #back() {
      const link = this.#current;
      if (this.#page === 'stage') {
        // Leaving a picture that waits for its host to come back: the retry must not bring it back.
        if (link) this.#retryOf(link).reopen = null;
        this.#player.close();
        if (link && link.state === 'connected' && !this.#onlyScreen(link)) {
          $('titleText').textContent = hostName(link);
          this.#show('catalog');
          this.#renderCatalog(link);
          return;
        }
      }
      if (link && link.state === 'pairing') link.close('disconnected');
      this.#goHome();
    }

    #goHome() {
      this.#current = null;
      $('titleText').textContent = 'Pravio';
      this.#show('home');
      this.#refresh();
    }

    #fullscreen() {
      if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
        return;
      }
      $('stage').requestFullscreen({ navigationUI: 'hide' })
        .then(() => (navigator.keyboard && navigator.keyboard.lock ? navigator.keyboard.lock() : undefined))
        .catch(() => {});
    }

    linkClosed(link) {
      if (this.#links.get(link.target.id) === link) this.#links.delete(link.target.id);
      link.releasePictures();
      this.#player.linkClosed(link);
      if (this.#current === link) this.#goHome();
      else if (this.#page === 'home') this.#renderHosts();
    }

    linkLost(link, onPurpose) {
      if (onPurpose) {
        this.linkClosed(link);
        return;
      }
      const retry = this.#retryOf(link);
      const shown = this.#player.suspend(link);
      if (shown) retry.reopen = shown;
      if (!retry.until) retry.until = now() + 30000;
      if (now() > retry.until) {
        toast('Lost ' + hostName(link) + '.');
        this.linkClosed(link);
        return;
      }
      setTimeout(() => this.redial(link, {}, { until: retry.until, reopen: retry.reopen }), 1000);
    }

    // A fresh link in place of one that is gone, for the same host; a retry record goes on with it.
    redial(old, options, retry) {
      if (this.#links.get(old.target.id) !== old) return;
      const fresh = new Link(old.target, this, this.#player, options);
      if (retry) this.#retries.set(fresh, retry);
      this.#links.set(old.target.id, fresh);
      if (this.#current === old) this.#current = fresh;
      this.#player.linkReplaced(old);
      old.releasePictures();
      fresh.connect();
    }

    #show(page) {
      this.#page = page;
      for (const name of PAGES) $(name).hidden = name !== page;
      $('back').hidden = page === 'home';
      $('full').hidden = page !== 'stage';
      $('stats').hidden = page !== 'stage';
      $('keyboard').hidden = page !== 'stage' || !touchFirst;
      $('disconnect').hidden = page !== 'catalog';
      $('forget').hidden = page !== 'catalog';
      if (page !== 'home') $('tips').hidden = true;
    }
  }

  const app = new Pages();

