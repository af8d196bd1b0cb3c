-- Sends every request with the Auth-Token header taken from AXL_TOKEN.
wrk.headers["Auth-Token"] = os.getenv("AXL_TOKEN")
