  // ---------------------------------------------------------------- the link to one host

  const PAIR_TEXTS = {
    wrong: 'That code is wrong.',
    expired: 'The code expired. Connect again for a new one.',
    locked: 'Too many wrong codes. Connect again for a new one.',
    notStored: "The host couldn't save the pairing. Try again later.",
  };
  const CHOSEN_ENDS = ['removed', 'disconnected', 'pairingClosed', 'version', 'ended'];

  // A link reports to two parties it is given, never to anything it finds by name:
  //   owner (the pages): connected, pairing, pairStatus(link, words), catalogChanged, catalogReady,
  //     previewChanged(link, key, url), redial(link, options), linkClosed, linkLost(link, onPurpose),
  //     each with the link;
  //   media (the player): codecs(), and state, config, frame, pointer for a stream, cursorShape, textFocus.
  // The others see a link through its public methods and its read-only target, state and hostID; all
  // it keeps is private. A redial's options ({ unpairAsked }) go to the link that takes the old one's place.
  class Link {
    #target;
    #state = 'connecting';
    #hostID = '';
    #owner;
    #media;
    #ws = null;
    #queue = new ByteQueue();
    #chain = Promise.resolve();
    #nonce = EMPTY;
    #pinger = 0;
    #hostFP = null;
    #identified = false;
    #welcome = null;
    #pendingProofs = null;
    #displays = [];
    #windows = [];
    #apps = [];
    #catalogSeen = false;
    #catalogComplete = false;
    #thumbs = new Map();
    #shots = new Map();
    #icons = new Map();
    #nextStream = 1;
    #closedOnPurpose = false;
    #lastClipboard = '';
    #unpairAsked;
    #ended = false;

    constructor(target, owner, media, { unpairAsked = false } = {}) {
      this.#target = target;
      this.#owner = owner;
      this.#media = media;
      this.#unpairAsked = unpairAsked;
    }

    get target() {
      return this.#target;
    }

    // 'connecting', 'pairing' or 'connected'.
    get state() {
      return this.#state;
    }

    get hostID() {
      return this.#hostID;
    }

    hasSocket() {
      return !!this.#ws;
    }

    isOpen() {
      return !!this.#ws && this.#ws.readyState === WebSocket.OPEN;
    }

    // What the host listed, for reading.
    catalog() {
      return {
        seen: this.#catalogSeen, complete: this.#catalogComplete,
        displays: this.#displays, windows: this.#windows, apps: this.#apps,
      };
    }

    screenShot(displayID) {
      return this.#shots.get(displayID);
    }

    windowThumb(windowID) {
      return this.#thumbs.get(windowID);
    }

    appIcon(appID) {
      return this.#icons.get(appID);
    }

    // The number for the next stream opened on this link.
    takeStream() {
      const stream = this.#nextStream;
      this.#nextStream = this.#nextStream >= 65535 ? 1 : this.#nextStream + 1;
      return stream;
    }

    hostPlatform() {
      return (this.#welcome && text(this.#welcome.platform)) || '';
    }

    hostCodec() {
      return (this.#welcome && text(this.#welcome.codec)) || '';
    }

    // As the host sent them, or null.
    hostFeatures() {
      return (this.#welcome && this.#welcome.features) || null;
    }

    // What the host sent last is not sent back to it.
    offerClipboard(words) {
      if (words !== this.#lastClipboard) this.send(T.CLIPBOARD, { text: words });
    }

    connect() {
      const path = this.#target.this ? '/link' : '/link?to=' + encodeURIComponent(this.#target.id);
      this.#nonce = random(16);
      let ws;
      try {
        ws = new WebSocket('wss://' + location.host + path, 'pravio.2');
      } catch (error) {
        console.error('Pravio: no socket', error);
        setTimeout(() => this.#lost(), 0);
        return;
      }
      ws.binaryType = 'arraybuffer';
      this.#ws = ws;
      ws.onopen = () => {
        if (this.#ws !== ws) return;
        this.send(T.IDENTIFY, { key: b64u(Me.spki), nonce: b64u(this.#nonce) });
        this.#pinger = setInterval(() => this.send(T.PING, new Uint8Array(8)), 2000);
      };
      ws.onmessage = (event) => {
        if (this.#ws !== ws) return;
        const data = event.data;
        this.#queue.push(data instanceof ArrayBuffer ? new Uint8Array(data) : utf8.encode(String(data)));
        this.#drain();
      };
      ws.onclose = () => {
        clearInterval(this.#pinger);
        if (this.#ws === ws) {
          this.#ws = null;
          this.#lost();
        }
      };
    }

    #lost() {
      clearInterval(this.#pinger);
      this.#ended = true;
      this.#owner.linkLost(this, this.#closedOnPurpose);
    }

    send(type, payload, stream = 0) {
      const ws = this.#ws;
      if (!ws || ws.readyState !== WebSocket.OPEN) return;
      try {
        ws.send(frame(type, payload, stream));
      } catch (error) {
        console.error('Pravio: send failed', error);
      }
    }

    #drain() {
      while (this.#ws && this.#queue.length >= HEADER) {
        const head = this.#queue.peek(HEADER);
        const view = new DataView(head.buffer, head.byteOffset, HEADER);
        const length = view.getUint32(0);
        if (length > MAX_BODY) {
          this.#fail("That isn’t a Pravio device.");
          return;
        }
        if (this.#queue.length < HEADER + length) return;
        const header = this.#queue.read(HEADER);
        const body = length > 0 ? this.#queue.read(length) : EMPTY;
        const type = header[4];
        const flags = header[5];
        const stream = (header[6] << 8) | header[7];
        if (type === T.PING) {
          // A host can't make the browser pile up answers it does not read.
          if (this.#ws.bufferedAmount <= MAX_UNSENT_PONGS) this.send(T.PONG, body);
          continue;
        }
        this.#chain = this.#chain
          .then(() => this.#handle(type, flags, stream, body))
          .catch((error) => console.error('Pravio: message ' + type + ' failed', error));
      }
    }

    async #handle(type, flags, stream, body) {
      if (this.#ended) return;
      switch (type) {
        case T.IDENTITY: return this.#identity(jsonOf(body));
        case T.WELCOME: return this.#welcomed(jsonOf(body));
        case T.PAIR_OUTCOME: return this.#outcome(jsonOf(body));
        case T.FAREWELL: return this.#farewell(jsonOf(body));
        case T.DISPLAYS:
          this.#displays = arrayOf(jsonOf(body).displays);
          this.#catalogSeen = true;
          return this.#owner.catalogChanged(this);
        case T.WINDOWS:
          this.#windows = arrayOf(jsonOf(body).windows);
          return this.#owner.catalogChanged(this);
        case T.APPS:
          this.#apps = arrayOf(jsonOf(body).apps);
          this.#catalogComplete = true;
          return this.#owner.catalogReady(this);
        case T.THUMBNAIL:
        case T.DISPLAY_THUMBNAIL: return this.#takePreview(type, body);
        case T.APP_ICON: return this.#takeIcon(body);
        case T.STREAM_STATE: return this.#media.state(this, stream, jsonOf(body));
        case T.VIDEO_CONFIG: return this.#media.config(this, stream, body);
        case T.VIDEO_FRAME: return this.#media.frame(this, stream, body, (flags & 1) === 1);
        case T.CURSOR_SHAPE: return this.#media.cursorShape(jsonOf(body));
        case T.POINTER: return this.#media.pointer(this, stream, jsonOf(body));
        case T.TEXT_FOCUS: return this.#media.textFocus(jsonOf(body).editing === true);
        case T.CLIPBOARD: return this.#clipboard(jsonOf(body));
        default: return undefined;
      }
    }

    async #identity(message) {
      if (this.#identified) return;
      const name = hostName(this);
      let key, nonce, sig;
      try {
        key = unb64u(message.key || '');
        nonce = unb64u(message.nonce || '');
        sig = unb64u(message.sig || '');
      } catch (error) {
        this.#fail(name + " couldn’t prove its key.");
        return;
      }
      const fp = await sha256(key);
      let proved = false;
      try {
        proved = sig.length === 64 && await verifyHost(key, sig, cat(LABEL.ownHost, this.#nonce, Me.fp));
      } catch (error) {
        proved = false;
      }
      if (this.#ended) return;
      if (!proved) {
        this.#fail(name + " couldn’t prove its key.");
        return;
      }
      const id = hostIDOf(fp);
      if (id !== this.#target.id) {
        this.#fail(name + ' answered with another key.');
        return;
      }
      const pin = pins.get(id);
      if (pin && pin.fp !== b64u(fp)) {
        this.#fail(name + ' has a new key. Forget it and pair again.');
        return;
      }
      this.#hostFP = fp;
      this.#hostID = id;
      this.#identified = true;
      const signature = await Me.sign(cat(LABEL.ownClient, nonce, fp));
      this.send(T.ATTEST, { sig: b64u(signature) });
      this.send(T.GREET, {
        protocol: 2,
        name: text(store.get('name', '')) || deviceName(),
        platform: 'web',
        appVersion: 'web-1',
        codecs: this.#media.codecs(),
        features: ['multiStream', 'quality', 'cursor', 'textFocus', 'clipboard'],
      });
    }

    #welcomed(message) {
      this.#welcome = message;
      if (!this.#identified || message.hostID !== this.hostID) {
        this.#fail(hostName(this) + " sent an ID that doesn’t match its key.");
        return;
      }
      if (message.paired === true) {
        // A host that says it knows us while we hold no pin for it is not taken at its word: ask it to
        // unpair and come back to pair by code, so that only the code makes a pairing.
        if (!pins.get(this.hostID)) {
          this.#unpairAndRedial();
          return;
        }
        pins.put(this.hostID, { fp: b64u(this.#hostFP), name: text(message.name) || hostName(this) });
        this.#state = 'connected';
        this.#owner.connected(this);
        return;
      }
      this.#state = 'pairing';
      this.#owner.pairing(this);
    }

    #unpairAndRedial() {
      if (this.#unpairAsked) {
        this.#fail(hostName(this) + " couldn’t prove it knows the code.");
        return;
      }
      console.warn('Pravio: ' + hostName(this) + ' says it is paired but this browser holds no pin; asking it to unpair');
      const ws = this.#giveUp();
      try {
        if (ws) ws.send(frame(T.FAREWELL, { reason: 'removed' }));
      } catch (error) {
        // The socket is going anyway.
      }
      if (ws) ws.close();
      setTimeout(() => this.#owner.redial(this, { unpairAsked: true }), 300);
    }

    submitCode(code) {
      return (async () => {
        let nonce = EMPTY;
        if (this.#welcome && typeof this.#welcome.nonce === 'string') nonce = unb64u(this.#welcome.nonce);
        const proofs = await pairingProofs(code, nonce, this.#hostFP, Me.fp);
        this.#pendingProofs = proofs;
        this.send(T.PAIR, { proof: b64u(proofs.client) });
      })();
    }

    #outcome(message) {
      if (message.ok !== true) {
        const reason = text(message.reason);
        const words = PAIR_TEXTS[reason] || 'Pairing failed.';
        if (reason === 'wrong') {
          this.#owner.pairStatus(this, words);
          return;
        }
        toast(words);
        this.close();
        return;
      }
      let proof = null;
      try {
        proof = unb64u(text(message.proof));
      } catch (error) {
        proof = null;
      }
      if (!this.#pendingProofs || !equal(proof, this.#pendingProofs.host)) {
        this.#fail(hostName(this) + " couldn’t prove it knows the code.");
        return;
      }
      this.#pendingProofs = null;
      pins.put(this.hostID, { fp: b64u(this.#hostFP), name: text(message.name) || hostName(this) });
      this.#state = 'connected';
      this.#owner.connected(this);
    }

    #farewell(message) {
      const reason = text(message.reason);
      const said = text(message.message);
      const name = hostName(this);
      // Only a host that proved its key may erase its pin: a relay that answers for a host ID it does
      // not hold can't make this browser forget the real host.
      if (reason === 'removed' && this.#identified) pins.drop(this.hostID);
      this.#closedOnPurpose = CHOSEN_ENDS.includes(reason);
      if (reason === 'ended') {
        toast(said || name + ' stopped sharing.', 8000);
        const ws = this.#giveUp();
        if (ws) ws.close();
        this.#owner.linkClosed(this);
        return;
      }
      const texts = {
        quit: 'Pravio quit on ' + name + '.',
        removed: name + ' removed this browser.',
        disconnected: name + ' disconnected this browser.',
        pairingClosed: name + " isn’t taking new devices.",
        version: 'This page is older than that device.',
        busy: name + ' stopped sharing.',
      };
      toast(Object.prototype.hasOwnProperty.call(texts, reason) ? texts[reason] : said || name + ' ended the session.');
    }

    #takePreview(type, body) {
      if (body.length <= 4) return;
      const id = new DataView(body.buffer, body.byteOffset, 4).getUint32(0);
      const map = type === T.THUMBNAIL ? this.#thumbs : this.#shots;
      const url = URL.createObjectURL(new Blob([body.subarray(4)], { type: 'image/jpeg' }));
      const old = map.get(id);
      if (old) URL.revokeObjectURL(old);
      map.set(id, url);
      this.#owner.previewChanged(this, (type === T.THUMBNAIL ? 'w' : 'd') + id, url);
    }

    #takeIcon(body) {
      if (body.length < 3) return;
      const n = (body[0] << 8) | body[1];
      if (body.length <= 2 + n) return;
      const id = fromUTF8.decode(body.subarray(2, 2 + n));
      const url = URL.createObjectURL(new Blob([body.subarray(2 + n)], { type: 'image/png' }));
      const old = this.#icons.get(id);
      if (old) URL.revokeObjectURL(old);
      this.#icons.set(id, url);
      this.#owner.catalogChanged(this);
    }

    async #clipboard(message) {
      if (typeof message.text !== 'string' || !navigator.clipboard || !navigator.clipboard.writeText) return;
      this.#lastClipboard = message.text;
      try {
        await navigator.clipboard.writeText(message.text);
      } catch (error) {
        // The browser keeps its clipboard to itself.
      }
    }

    input(stream, event) {
      this.send(T.INPUT, event, stream);
    }

    // Lets go of the socket so that its late close is not taken for a loss.
    #giveUp() {
      const ws = this.#ws;
      this.#ws = null;
      this.#ended = true;
      clearInterval(this.#pinger);
      return ws;
    }

    #fail(message) {
      this.#closedOnPurpose = true;
      toast(message);
      this.close();
    }

    close(reason = 'disconnected') {
      const ws = this.#giveUp();
      if (ws) {
        try {
          ws.send(frame(T.FAREWELL, { reason }));
        } catch (error) {
          // Not open yet, or already gone.
        }
        ws.close();
      }
      this.#owner.linkClosed(this);
    }

    releasePictures() {
      for (const map of [this.#thumbs, this.#shots, this.#icons]) {
        for (const url of map.values()) URL.revokeObjectURL(url);
        map.clear();
      }
    }
  }

  function arrayOf(value) {
    return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
  }

