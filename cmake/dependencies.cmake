# Every dependency comes from Debian's packages (scripts/ensure-deps installs them).
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
if(VESK_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
