# The vashmore libraries form a one-way stack. An area (a folder under
# vashmore/, its library named vashmore_<folder>, libdevcore's vashmore_devcore)
# may include and link only areas of a lower rank, or of its own rank:
#   libdevcore   the base: logging, hex and bytes, line framing, TLS options,
#                worker threads, the process's event loop
#   mining       Ethash, the OpenCL miners and the farm that runs them
#   pool         pool URLs, the stratum dialects and their connection,
#                getwork, the pool manager that feeds the farm
#   api          the monitoring API server
#   app          the command line and the program
set(QS_VASHMORE_LAYERS
  libdevcore=0 mining=1 pool=2 api=3 app=4)

function(qs_vashmore_rank area out)
  set(rank "")
  foreach(entry IN LISTS QS_VASHMORE_LAYERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    if(name STREQUAL area)
      set(rank ${value})
    endif()
  endforeach()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# The area of an include path or file path below vashmore/: the longest
# listed folder or file it lies in, or "" when none.
function(qs_vashmore_area path out)
  set(found "")
  foreach(entry IN LISTS QS_VASHMORE_LAYERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    string(LENGTH "${name}" length)
    string(LENGTH "${found}" best)
    if(path MATCHES "(^|/)vashmore/${name}[/.]" AND length GREATER best)
      set(found ${name})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The library of an area: vashmore_<folder>, vashmore_devcore for libdevcore.
function(qs_vashmore_target area out)
  if(area STREQUAL "libdevcore")
    set(${out} vashmore_devcore PARENT_SCOPE)
  else()
    set(${out} vashmore_${area} PARENT_SCOPE)
  endif()
endfunction()

# Fails the configuration when a vashmore library links an area above it.
function(qs_check_vashmore_links)
  foreach(entry IN LISTS QS_VASHMORE_LAYERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 area)
    list(GET pair 1 rank)
    qs_vashmore_target(${area} target)
    if(area MATCHES "/" OR NOT TARGET ${target})
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT link MATCHES "^vashmore_")
        continue()
      endif()
      set(other "")
      foreach(candidate IN LISTS QS_VASHMORE_LAYERS)
        string(REPLACE "=" ";" cpair "${candidate}")
        list(GET cpair 0 cname)
        list(GET cpair 1 crank)
        qs_vashmore_target(${cname} ctarget)
        if(NOT cname MATCHES "/" AND ctarget STREQUAL link)
          set(other ${crank})
        endif()
      endforeach()
      if(other STREQUAL "")
        message(FATAL_ERROR "${target} links ${link}, which has no layer")
      elseif(other GREATER rank)
        message(FATAL_ERROR "${target} links ${link}, a layer above it")
      endif()
    endforeach()
  endforeach()
endfunction()
