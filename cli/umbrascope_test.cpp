// end-to-end tests of the umbrascope program
