// Written by art/draw.mjs from the seat drawing: do not edit.
// The zone-testing picture's box from the tiles' origin, in rem.
export const ZONE_TESTING_PICTURE = {"left":-15,"top":-28.75,"width":30.625,"height":50};
// The quadrant buttons of the seat and back views: each zone's area on the 600 x 700 chair stage, in
// percent, and its corner radii as CSS border-radius.
export const QUADRANT_AREAS = {
  "seat": {
    "topLeft": {
      "left": 25.342,
      "top": 34.271,
      "width": 23.65,
      "height": 13.671,
      "radius": "57.066% 10.376% 18.157% 10.376% / 84.615% 15.385% 26.923% 15.385%"
    },
    "topRight": {
      "left": 51.008,
      "top": 34.271,
      "width": 23.65,
      "height": 13.671,
      "radius": "10.376% 57.066% 10.376% 18.157% / 15.385% 84.615% 15.385% 26.923%"
    },
    "middleLeft": {
      "left": 25.342,
      "top": 49.2,
      "width": 23.65,
      "height": 13.671,
      "radius": "10.376% 18.157% 10.376% 57.066% / 15.385% 26.923% 15.385% 84.615%"
    },
    "middleRight": {
      "left": 51.008,
      "top": 49.2,
      "width": 23.65,
      "height": 13.671,
      "radius": "18.157% 10.376% 57.066% 10.376% / 26.923% 15.385% 84.615% 15.385%"
    }
  },
  "back": {
    "topLeft": {
      "left": 25.342,
      "top": 39.986,
      "width": 23.65,
      "height": 13.671,
      "radius": "57.066% 10.376% 18.157% 10.376% / 84.615% 15.385% 26.923% 15.385%"
    },
    "topRight": {
      "left": 51.008,
      "top": 39.986,
      "width": 23.65,
      "height": 13.671,
      "radius": "10.376% 57.066% 10.376% 18.157% / 15.385% 84.615% 15.385% 26.923%"
    },
    "middleLeft": {
      "left": 25.342,
      "top": 54.914,
      "width": 23.65,
      "height": 13.671,
      "radius": "10.376% 18.157% 10.376% 57.066% / 15.385% 26.923% 15.385% 84.615%"
    },
    "middleRight": {
      "left": 51.008,
      "top": 54.914,
      "width": 23.65,
      "height": 13.671,
      "radius": "18.157% 10.376% 57.066% 10.376% / 26.923% 15.385% 84.615% 15.385%"
    }
  }
};
// Where the drawing of the whole seat (home) and of the seat and back views lies on the 600 x 700
// chair stage, in fractions of its width and height.
export const STAGE_DRAWINGS = {
  "home": {
    "left": 0.1811,
    "right": 0.8189,
    "top": 0.0573,
    "bottom": 0.9449
  },
  "seat": {
    "left": 0.076,
    "right": 0.924,
    "top": 0.2716,
    "bottom": 0.7313
  },
  "back": {
    "left": 0.0503,
    "right": 0.9497,
    "top": 0.0396,
    "bottom": 0.845
  }
};
// Where each glow animation (its asset key) lies on the 600 x 700 chair stage, in percent.
export const GLOW_PLACES = {
  "effectTop": {
    "left": 30,
    "top": 46.571,
    "width": 40,
    "height": 24.571
  },
  "effectBottom": {
    "left": 30,
    "top": 8.571,
    "width": 40,
    "height": 24.714
  },
  "topView": {
    "left": 21.833,
    "top": 31.286,
    "width": 56.333,
    "height": 34.571
  },
  "backView": {
    "left": 21.833,
    "top": 37,
    "width": 56.333,
    "height": 34.571
  },
  "onBoarding": {
    "left": 30,
    "top": 8.571,
    "width": 40,
    "height": 62.571
  }
};
