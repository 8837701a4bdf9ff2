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
