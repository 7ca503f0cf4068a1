# Run after linking a page's script (cmake -DSCRIPT=<file.js> -P EmbeddedWasm.cmake). The wasm
# is embedded in the script as a data: URL, which Emscripten's loader first asks fetch() (or
# XMLHttpRequest) for before it decodes it itself: a request that a page's Content-Security-
# Policy (connect-src 'self') refuses and reports. The loader is told to decode it straight away.
file(READ "${SCRIPT}" script)
set(ask "function getBinaryPromise(){if(!wasmBinary&&(ENVIRONMENT_IS_WEB||ENVIRONMENT_IS_WORKER)){")
set(decode "function getBinaryPromise(){if(!wasmBinary&&!isDataURI(wasmBinaryFile)&&(ENVIRONMENT_IS_WEB||ENVIRONMENT_IS_WORKER)){")
string(FIND "${script}" "${decode}" done)
if(NOT done EQUAL -1)
  return()
endif()
string(FIND "${script}" "${ask}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SCRIPT}: Emscripten's wasm loader is not the one this build knows (getBinaryPromise): "
                      "check that it decodes an embedded wasm without a request, and update EmbeddedWasm.cmake")
endif()
string(REPLACE "${ask}" "${decode}" script "${script}")
file(WRITE "${SCRIPT}" "${script}")
