// The program's file, for its application title: only while the script itself runs is it known
// which script this is.
Module['boxesScript'] =
    (typeof document !== 'undefined' && document.currentScript) ? document.currentScript.src : '';
