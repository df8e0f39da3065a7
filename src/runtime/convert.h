// Number and date conversions between the text of fields and values.
#pragma once

#include <cstdint>

namespace tabula {

// Shared result buffer of double_to_text, date_format and date_parse.
extern char conversion_buffer[130];

double text_to_double(const char *text, int count);
int32_t text_to_int(const char *text, int count);
int32_t text_to_long(const char *text, int count);
char *int_to_text(int32_t value, char *buffer, int width);
char *double_to_text(double value, int width, int decimals);
// The digit string of abs(value) rounded to `decimals` places (exact halves
// away from zero), the decimal point's position in it and the sign, as fcvt.
void fcvt_digits(double value, int decimals, char *digits, int digits_size, int *point,
                 int *negative);
int day_of_year(int year, int month, int day);
int32_t days_before_year(int year);
int month_and_day(int year, int day_of_year, int *month, int *day);
int date_to_julian(const char *text, double *out);
void C3DT_DBF(char *output, const double *julian);
// Writes the eight characters "CCYYMMDD" of a date into output (no terminator).
void date_text(int year, int month, int day, char *output);
char *date_format(const char *date, const char *picture);
char *date_parse(const char *text, const char *picture);
void picture_fill(char *result, const char *source, const char *picture, const char *tmpl);

constexpr double kBlankDate = 1.0e100;

}  // namespace tabula
