# Writes FOLDER/manifest.sha256 in sha256sum's form for every plug-in there.
# efx_mismatch.so gets a wrong line on purpose: its load must be refused.
file(GLOB plugins RELATIVE ${FOLDER} ${FOLDER}/efx_*.so)
list(FILTER plugins EXCLUDE REGEX "^efx_tmp_")
list(SORT plugins)
set(text "")
foreach(plugin IN LISTS plugins)
  file(SHA256 ${FOLDER}/${plugin} hash)
  if(plugin STREQUAL "efx_mismatch.so")
    string(SHA256 hash "not the plug-in")
  endif()
  string(APPEND text "${hash}  ${plugin}\n")
endforeach()
file(WRITE ${FOLDER}/manifest.sha256 "${text}")
