# The corvex libraries form a one-way stack. An area (a folder under corvex/,
# its library named corvex_<folder with "_" for "/">) may include and link
# only areas of a lower rank, or of its own rank:
#   runtime      the base: text, logging, loop handles, JSON, platform
#   chain        CryptoNote data and cryptography: block templates, keys,
#                Ed25519, wallet addresses; beside it hashes, the published
#                hash functions (GhostRider's fifteen, CryptoNight's final
#                hashes, the notify jobs' double SHA-256), and randomx, the
#                RandomX library (cache, dataset, virtual machines,
#                compilers); all three need only the runtime
#   network      pool clients and strategies, jobs, shares, DNS, SOCKS5, TLS
#                to pools, the Network
#   http         HTTP connections, client and server, the TLS server, the
#                listener, API calls and replies
#   node         the coin node's side: node RPC, ZMQ, the self-select client
#   backend      what every mining backend stands on: CPU information,
#                thread profiles, hashing memory, nonces, hash rates, workers
#   rx           the miner's RandomX manager: seeds from jobs, caches and
#                datasets in hashing memory (per NUMA node), their VMs and
#                configuration
#   cryptonight  the CryptoNight family (its Argon2 from randomx)
#   ghostrider   GhostRider, on CryptoNight and the hashes
#   gpu          the KawPow code; in gpu/opencl and gpu/cuda the GPU backends
#   core         the kernel and the application's configuration; beside it
#                benchmark: the offline run's pool client and its service
#   mining       the mining core, backends, workers and the program
set(QS_CORVEX_LAYERS
  runtime=0 chain=1 hashes=1 randomx=1 network=2 http=3 node=4 backend=5 rx=6 cryptonight=7 ghostrider=8
  gpu=9 gpu/opencl=9 gpu/cuda=9 core=10 benchmark=10 mining=11)

function(qs_corvex_rank area out)
  set(rank "")
  foreach(entry IN LISTS QS_CORVEX_LAYERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    if(name STREQUAL area)
      set(rank ${value})
    endif()
  endforeach()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# The area of an include path or file path below corvex/: the longest
# listed folder it lies in, or "" when none.
function(qs_corvex_area path out)
  set(found "")
  foreach(entry IN LISTS QS_CORVEX_LAYERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    string(LENGTH "${name}" length)
    string(LENGTH "${found}" best)
    if(path MATCHES "(^|/)corvex/${name}/" AND length GREATER best)
      set(found ${name})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Fails the configuration when a corvex library links an area above it.
function(qs_check_corvex_links)
  foreach(entry IN LISTS QS_CORVEX_LAYERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 area)
    list(GET pair 1 rank)
    string(REPLACE "/" "_" target "corvex_${area}")
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT link MATCHES "^corvex_")
        continue()
      endif()
      set(other "")
      foreach(candidate IN LISTS QS_CORVEX_LAYERS)
        string(REPLACE "=" ";" cpair "${candidate}")
        list(GET cpair 0 cname)
        list(GET cpair 1 crank)
        string(REPLACE "/" "_" ctarget "corvex_${cname}")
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
