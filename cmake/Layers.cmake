# The libraries of a program (corvex, vashmore) form a one-way stack. Its
# layers are a list of area=rank entries (QS_<PROGRAM>_LAYERS, set in the
# program's <Program>Layers.cmake). An area is a folder under <program>/; its
# library is <program>_<folder with "_" for "/">, unless
# QS_<PROGRAM>_TARGET_<area> names another. An area may include and link only
# areas of a lower rank, or of its own rank.

# The programs, each a folder of the root. No program includes another's
# headers (cmake/CheckIncludes.cmake).
set(QS_PROGRAMS corvex vashmore quarrow)

# The rank of AREA in LAYERS, or "" when it has none.
function(qs_layer_rank layers area out)
  set(rank "")
  foreach(entry IN LISTS layers)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    if(name STREQUAL area)
      set(rank ${value})
    endif()
  endforeach()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# The area of an include path or file path below PROGRAM/: the longest listed
# folder it lies in, or "" when none.
function(qs_layer_area program layers path out)
  set(found "")
  foreach(entry IN LISTS layers)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    string(LENGTH "${name}" length)
    string(LENGTH "${found}" best)
    if(path MATCHES "(^|/)${program}/${name}/" AND length GREATER best)
      set(found ${name})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The library of PROGRAM's AREA.
function(qs_layer_target program area out)
  string(TOUPPER ${program} upper)
  if(DEFINED QS_${upper}_TARGET_${area})
    set(${out} ${QS_${upper}_TARGET_${area}} PARENT_SCOPE)
  else()
    string(REPLACE "/" "_" target "${program}_${area}")
    set(${out} ${target} PARENT_SCOPE)
  endif()
endfunction()

# Fails the configuration when a library of PROGRAM links an area above it.
function(qs_check_layer_links program)
  string(TOUPPER ${program} upper)
  set(layers ${QS_${upper}_LAYERS})
  foreach(entry IN LISTS layers)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 area)
    list(GET pair 1 rank)
    qs_layer_target(${program} ${area} target)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT link MATCHES "^${program}_")
        continue()
      endif()
      set(other "")
      foreach(candidate IN LISTS layers)
        string(REPLACE "=" ";" cpair "${candidate}")
        list(GET cpair 0 cname)
        list(GET cpair 1 crank)
        qs_layer_target(${program} ${cname} ctarget)
        if(ctarget STREQUAL link)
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
