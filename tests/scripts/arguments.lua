package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local usage = {
  [zovur_exists] = t.usage("zovur_exists"),
  [zovur_getFileInfo] = t.usage("zovur_getFileInfo"),
}

t.case("wrong argument counts raise each function's own message", function()
  for fn, message in pairs(usage) do
    t.checkerr(message, fn)
    t.checkerr(message, fn, "a", "raw", 1)
    t.checkerr(message, fn, nil, nil, nil, nil)
  end
end)

t.case("keys are compared exactly", function()
  for _, key in ipairs({ "RAW", "Raw", "qvA", "QV2", "zip", "", "raw " }) do
    t.checkerr("Unknown Key: " .. key, zovur_exists, "a.txt", key)
    t.checkerr("Unknown Key: " .. key, zovur_getFileInfo, "a.txt", key)
  end
  t.eq(#qvhost.takeCalls(), 0, "entry point calls before an unknown key")
end)

t.case("an argument without text is an access violation", function()
  local nontext = { true, false, {}, print }
  for fn in pairs(usage) do
    for _, bad in ipairs(nontext) do
      t.checkerr("Access Violation", fn, bad)
      t.checkerr("Access Violation", fn, bad, "raw")
      t.checkerr("Access Violation", fn, "a.txt", bad)
    end
    t.checkerr("Access Violation", fn, nil)
    t.checkerr("Access Violation", fn, "a.txt", nil)
  end
  -- The name is converted first, so a bad key is only met after a good name.
  t.checkerr("Access Violation", zovur_exists, {}, "NOKEY")
  t.checkerr("Access Violation", zovur_exists, "a.txt", {})
end)

t.case("numbers are taken as the bridge's text for them", function()
  t.touch("12")
  t.results(t.pack(zovur_exists(12)), true)
  t.results(t.pack(zovur_getFileInfo(12, "raw")), "12", 0, 0)
  t.checkerr("Unknown Key: 5", zovur_exists, "12", 5)
  os.remove("12")
  for _, c in ipairs({ { 1.5, "1.5" }, { 1e100, "1e+100" }, { 1 / 0, "inf" }, { -1 / 0, "-inf" },
                       { 2 ^ 53, "9.007199254741e+15" }, { 0 / 0, tostring(0 / 0) } }) do
    t.checkerr("Unknown Key: " .. c[2], zovur_exists, "a.txt", c[1])
  end
end)

t.case("text ends at its first NUL", function()
  t.touch("cut.txt")
  t.results(t.pack(zovur_getFileInfo("cut.txt\0tail")), "cut.txt", 0, 0)
  t.results(t.pack(zovur_exists("cut.txt", "raw\0tail")), true)
  t.checkerr("Unknown Key: ", zovur_exists, "cut.txt", "\0raw")
  os.remove("cut.txt")
end)

t.finish()
