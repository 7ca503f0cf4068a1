// The program's file, for its application title: only while the script itself runs is it known
// which script this is.
// Under Node.js it is the script that node runs.
Module['boxesScript'] = (typeof document !== 'undefined' && document.currentScript) ? document.currentScript.src :
    (typeof process !== 'undefined' && process.argv && process.argv.length > 1)     ? String(process.argv[1]) :
                                                                                      '';

// The page's look, set here rather than in a style sheet of the page, which a strict
// Content-Security-Policy would refuse inline.
if (typeof document !== 'undefined' && document.documentElement) {
    for (const element of [document.documentElement, document.body]) {
        if (!element) continue;
        element.style.margin = '0';
        element.style.padding = '0';
        element.style.background = '#f0f0f0';
    }
}

// The page says in visible text that the program did not start (#boxes-status): the script
// ran, so that text goes as soon as the parser puts it in, before anything is drawn; if the
// program then cannot start after all, the text comes back saying why.
(function() {
if (typeof document === 'undefined' || typeof MutationObserver === 'undefined') return;
let failure = null;
const show = function() {
    const status = document.getElementById('boxes-status');
    if (!status) return false;
    if (failure === null) {
        status.hidden = true;
    } else {
        status.textContent = '';
        for (const text of failure) {
            const paragraph = document.createElement('p');
            paragraph.textContent = text;
            status.appendChild(paragraph);
        }
        status.hidden = false;
    }
    return true;
};
if (!show()) {
    const observer = new MutationObserver(function() {
        if (show()) observer.disconnect();
    });
    observer.observe(document.documentElement, {childList: true, subtree: true});
}
const previous = Module['onAbort'];
Module['onAbort'] = function(what) {
    const reason = String(what === undefined ? 'unknown error' : what);
    const name = Module['boxesScript'] ? Module['boxesScript'].replace(/^.*\//, '') : 'the program';
    failure = [name.replace(/\.js$/, '') + ' could not start: ' + reason];
    if (typeof WebAssembly === 'undefined' || /no native wasm support/i.test(reason)) {
        failure.push('This browser does not run WebAssembly, which ' + name + ' needs.');
    } else if (/CompileError|unsafe-eval|Content Security Policy/i.test(reason)) {
        failure.push(
            'The page\'s Content-Security-Policy does not let ' + name +
            ' compile its WebAssembly: script-src must allow \'wasm-unsafe-eval\', as in ' +
            '"default-src \'self\'; script-src \'self\' \'wasm-unsafe-eval\'" (README.txt).');
    }
    show();
    if (previous) previous(what);
};
})();
