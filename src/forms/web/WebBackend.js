// The page's side of the browser backend (WebBackend.cpp), linked in with --js-library: thin
// functions that the C++ side calls. Windows are canvases kept by handle; their events go back to
// the functions WebBackend.cpp exports. The error box is the page's <template id="boxes-box">,
// styled here through the elements' own style (a strict Content-Security-Policy refuses style
// sheets in the page).
mergeInto(LibraryManager.library, {
    $BoxesPage: {
        windows: {},
        // The error box's look, by the class of its part.
        boxStyle: {
            'boxes-box': 'padding:0;border:1px solid #888;background:#fff;font:12px Tahoma,DejaVu Sans,sans-serif;' +
                'min-width:180px;max-width:480px;color:#000',
            'boxes-box-caption': 'padding:6px 10px;background:#f0f0f0;border-bottom:1px solid #ddd;display:flex;' +
                'align-items:center',
            'boxes-box-title': 'flex:1',
            'boxes-box-close': 'border:0;background:none;font-size:16px;line-height:16px;padding:0 2px;margin-left:8px',
            'boxes-box-body': 'display:flex;align-items:center;gap:12px;padding:16px 14px',
            'boxes-box-text': 'white-space:pre-wrap',
            'boxes-box-buttons': 'padding:0 14px 12px;text-align:right',
            'boxes-box-ok': 'min-width:75px',
        },
    },

    boxes_web_has_document:
        function() { return typeof document !== 'undefined' && typeof document.createElement === 'function' ? 1 : 0; },

    boxes_web_program_path__deps: ['malloc'],
    boxes_web_program_path: function() {
        const src = Module['boxesScript'] || '';
        let path = src;
        try {
            path = decodeURIComponent(new URL(src).pathname);
        } catch (e) {
            // Not a URL (a file name under Node.js): the name as it is.
        }
        const size = lengthBytesUTF8(path) + 1;
        const text = _malloc(size);
        if (text) stringToUTF8(path, text, size);
        return text;
    },

    boxes_web_device_pixel_ratio: function() {
        return typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
    },

    boxes_web_create_window__deps: ['$BoxesPage'],
    boxes_web_create_window: function(handle, caption, width, height, ratio, rgb) {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        // Device pixels one for one: the CSS size is the device size over the ratio, never resampled.
        canvas.style.width = (width / ratio) + 'px';
        canvas.style.height = (height / ratio) + 'px';
        canvas.style.display = 'none';
        canvas.style.imageRendering = 'pixelated';
        canvas.style.touchAction = 'none';
        // For a screen reader an image named with the caption, as the title bar names a window.
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', UTF8ToString(caption));
        const context = canvas.getContext('2d', {alpha: false});
        context.fillStyle = '#' + ('00000' + rgb.toString(16)).slice(-6);
        context.fillRect(0, 0, width, height);
        const w = {canvas: canvas, context: context, pointerId: null};
        BoxesPage.windows[handle] = w;

        const buttonOf = (button) => button === 0 ? 0 : button === 2 ? 1 : button === 1 ? 2 : -1;
        const maskOf = [1, 2, 4];  // MouseEvent.buttons bits of left, right, middle
        const send = (e, down) => {
            const button = buttonOf(e.button);
            if (button < 0) return;
            const r = canvas.getBoundingClientRect();
            const x = Math.floor((e.clientX - r.left) * canvas.width / r.width);
            const y = Math.floor((e.clientY - r.top) * canvas.height / r.height);
            w.pointerId = e.pointerId;
            _boxes_web_pointer(handle, down ? 1 : 0, button, x, y, Math.floor(e.timeStamp) >>> 0);
        };
        canvas.addEventListener('pointerdown', (e) => {
            e.preventDefault();
            send(e, true);
        });
        canvas.addEventListener('pointerup', (e) => send(e, false));
        // A second button pressed or released while another is down comes as a move.
        canvas.addEventListener('pointermove', (e) => {
            const button = buttonOf(e.button);
            if (button >= 0) send(e, (e.buttons & maskOf[button]) !== 0);
        });
        canvas.addEventListener('lostpointercapture', () => _boxes_web_capture_lost(handle));
        canvas.addEventListener('contextmenu', (e) => e.preventDefault());
        canvas.addEventListener('mousedown', (e) => e.preventDefault());  // no middle-button scrolling
        document.body.appendChild(canvas);
        document.title = UTF8ToString(caption);
    },

    boxes_web_set_icon: function(data, size) {
        // A page that names an icon of its own (a file beside it) keeps it.
        if (document.querySelector('link[rel~=icon]')) return;
        const bytes = HEAPU8.subarray(data, data + size);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        const link = document.createElement('link');
        link.rel = 'icon';
        link.type = 'image/x-icon';
        link.href = 'data:image/x-icon;base64,' + btoa(text);
        document.head.appendChild(link);
    },

    boxes_web_destroy_window__deps: ['$BoxesPage'],
    boxes_web_destroy_window: function(handle) {
        const w = BoxesPage.windows[handle];
        if (!w) return;
        w.canvas.remove();
        delete BoxesPage.windows[handle];
    },

    boxes_web_show_window__deps: ['$BoxesPage'],
    boxes_web_show_window: function(handle) {
        const w = BoxesPage.windows[handle];
        if (w) w.canvas.style.display = 'block';
    },

    boxes_web_capture__deps: ['$BoxesPage'],
    boxes_web_capture: function(handle, on) {
        const w = BoxesPage.windows[handle];
        if (!w || w.pointerId === null) return;
        try {
            if (on) {
                w.canvas.setPointerCapture(w.pointerId);
            } else if (w.canvas.hasPointerCapture(w.pointerId)) {
                w.canvas.releasePointerCapture(w.pointerId);
            }
        } catch (e) {
            // The pointer is already gone: there is nothing to capture.
        }
    },

    boxes_web_put__deps: ['$BoxesPage'],
    boxes_web_put: function(handle, pixels, width, height, x, y, putWidth, putHeight) {
        const w = BoxesPage.windows[handle];
        if (!w) return;
        const data = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
        w.context.putImageData(new ImageData(data, width, height), 0, 0, x, y, putWidth, putHeight);
    },

    // Shows the box made from the page's template; 0 when the page has none.
    boxes_web_show_box__deps: ['$BoxesPage'],
    boxes_web_show_box: function(title, text) {
        const template = document.getElementById('boxes-box');
        if (!(template instanceof HTMLTemplateElement) || !template.content.firstElementChild) return 0;
        const box = template.content.firstElementChild.cloneNode(true);
        for (const name in BoxesPage.boxStyle) {
            if (box.classList.contains(name)) box.style.cssText = BoxesPage.boxStyle[name];
            for (const part of box.getElementsByClassName(name)) part.style.cssText = BoxesPage.boxStyle[name];
        }
        box.querySelector('.boxes-box-title').textContent = UTF8ToString(title);
        box.querySelector('.boxes-box-text').textContent = UTF8ToString(text);
        const ok = box.querySelector('.boxes-box-ok');

        // Gone from the page and reported at once, so that the very next click is the program's:
        // the dialog's own close event comes only in a later task.
        let dismissed = false;
        const dismiss = () => {
            if (dismissed) return;
            dismissed = true;
            document.removeEventListener('keydown', onKey, true);
            if (box.open) box.close();
            box.remove();
            _boxes_web_box_dismissed();
        };
        // Which keys dismiss it is the toolkit's rule for every error box (BoxInput.h), asked in X11's
        // numbers. The page's
        // keys are the box's while it shows, wherever the focus is, and the key goes no further. OK
        // is the box's one place for the focus, as in the system's message box: Tab and Shift+Tab
        // leave it there instead of taking it out of the box to the page. The dialog's own cancel
        // (Escape, or a close request of the browser) and the title bar's close button dismiss it
        // as OK does.
        const keysymOf = (e) => {
            if (e.key === 'Enter') return e.code === 'NumpadEnter' ? 0xff8d : 0xff0d;
            if (e.key === 'Escape') return 0xff1b;
            if (e.key === ' ') return 0x20;
            return 0;
        };
        const onKey = (e) => {
            if (e.key === 'Tab') {
                e.preventDefault();
                e.stopPropagation();
                ok.focus();
            } else if (_boxes_web_box_key(keysymOf(e))) {
                e.preventDefault();
                e.stopPropagation();
                dismiss();
            }
        };
        document.addEventListener('keydown', onKey, true);
        ok.addEventListener('click', dismiss);
        box.querySelector('.boxes-box-close').addEventListener('click', dismiss);
        // A press on the box's text or frame does not take the focus from OK either.
        box.addEventListener('mousedown', (e) => {
            if (!(e.target instanceof Element) || !e.target.closest('button')) e.preventDefault();
        });
        box.addEventListener('close', dismiss);
        document.body.appendChild(box);
        box.showModal();
        ok.focus();
        return 1;
    },
});
