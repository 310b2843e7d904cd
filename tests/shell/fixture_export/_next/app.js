self.chunks = [];
