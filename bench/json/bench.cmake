# Decoding speed of the JSON reader: a reply of 5,000 catalog items read into
# records, next to nlohmann::json::parse of the same text.
add_executable(json_bench ${CMAKE_CURRENT_LIST_DIR}/json_bench.cc)
target_link_libraries(json_bench PRIVATE qelvarn_core benchmark::benchmark)
