# Unicode lower case (text_case)
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(corvanite_core PRIVATE ICU::uc)
