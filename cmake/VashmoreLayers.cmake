# The vashmore libraries form a one-way stack (cmake/Layers.cmake). An area (a folder under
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
set(QS_VASHMORE_TARGET_libdevcore vashmore_devcore)
