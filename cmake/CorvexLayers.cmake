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
#   mining       the mining core, the CPU backend and its workers
#   app          the program: its entry, the application's run and the
#                controller that makes the Network and the mining core
set(QS_CORVEX_LAYERS
  runtime=0 chain=1 hashes=1 randomx=1 network=2 http=3 node=4 backend=5 rx=6 cryptonight=7 ghostrider=8
  gpu=9 gpu/opencl=9 gpu/cuda=9 core=10 benchmark=10 mining=11 app=12)
